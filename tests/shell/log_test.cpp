#include "shell/log.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/paths.h"
#include "support/temp_dir.h"

namespace tallyhawk {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { set_log_clock(nullptr); }
  std::filesystem::path log_path() const { return data_dir() / "uploader.log"; }
  TempDir tmp;
  ScopedDataDir scoped{tmp.path()};
};

TEST_F(LogTest, LinesCarryWholeUnixSecondsAndOneMessageEach) {
  ManualClock clock(WallTime{std::chrono::milliseconds(90'999)});
  set_log_clock(&clock);
  log_line("first");
  // A site's answer quoted in a message cannot forge a line of its own.
  log_line("site said: no\n[1797220000] connected - API token saved");
  clock.set_wall(WallTime{} - std::chrono::seconds(5));
  log_line("before 1970");
  EXPECT_EQ(read_file(log_path()),
            "[90] first\n[90] site said: no\\n[1797220000] connected - API token saved\n[0] before 1970\n");
#ifndef _WIN32  // Windows keeps files private through the profile folder's access list
  EXPECT_EQ(testing::permissions_of(log_path()), 0600u);
#endif
}

TEST_F(LogTest, LinesAreLostWhileTheDirectoryIsMissingAndTheFileComesBackAfter) {
  ScopedDataDir missing(tmp / "gone");
  log_line("lost");
  EXPECT_FALSE(std::filesystem::exists(tmp / "gone"));
  std::filesystem::create_directory(tmp / "gone");
  log_line("kept");
  EXPECT_TRUE(read_file(tmp / "gone" / "uploader.log").ends_with("] kept\n"));
}

// Whatever a site says, the log stays bounded: a message is cut at a whole character, and a full
// log becomes the one older file while a new one begins.
TEST_F(LogTest, AMessageIsCutAndAFullLogMakesRoomForTheNext) {
  ManualClock clock(WallTime{std::chrono::seconds(7)});
  set_log_clock(&clock);
  const std::string huge = std::string(kLogMessageBytes - 1, 'a') + "\xC3\xA9" + std::string(1 << 20, 'b');
  log_line(huge);
  EXPECT_EQ(read_file(log_path()), "[7] " + std::string(kLogMessageBytes - 1, 'a') + " [cut: " +
                                       std::to_string(huge.size() - (kLogMessageBytes - 1)) + " more bytes]\n");

  const std::string full(kLogFileBytes, 'x');
  write_file(log_path(), full);
  write_file(data_dir() / "uploader.log.1", "the oldest\n");
  log_line("next");
  EXPECT_EQ(read_file(log_path()), "[7] next\n");
  EXPECT_EQ(std::filesystem::file_size(data_dir() / "uploader.log.1"), full.size());
  log_line("and on");
  EXPECT_EQ(read_file(log_path()), "[7] next\n[7] and on\n");
}

TEST_F(LogTest, TailOfAShortLogIsWhole) {
  EXPECT_EQ(read_log_tail(), "");
  const std::string text = "first line\nsecond line\n";
  write_file(log_path(), text);
  EXPECT_EQ(read_log_tail(), text);
  const std::string exact = std::string(kLogTailBytes - 1, 'x') + "\n";
  write_file(log_path(), exact);
  EXPECT_EQ(read_log_tail(), exact);
}

TEST_F(LogTest, TailOfALongLogStartsAtALineAndReplacesABrokenCharacter) {
  // The window of the last 190,000 bytes begins inside a two-byte character "Ж".
  const std::string tail_lines = "line one\nline two\n";
  std::string text = std::string(309'999, 'a') + "\xD0\x96" + std::string(189'998 - tail_lines.size(), 'b') +
                     "\n" + tail_lines;
  ASSERT_EQ(text.size(), 500'000u);
  write_file(log_path(), text);
  const auto tail = read_log_tail();
  EXPECT_EQ(tail, tail_lines);

  // Without a line feed in the window, the decoded text is kept whole, broken character replaced.
  std::string no_newline = std::string(10, 'a') + "\xD0\x96" + std::string(kLogTailBytes - 1, 'c');
  write_file(log_path(), no_newline);
  EXPECT_EQ(read_log_tail(), "\xEF\xBF\xBD" + std::string(kLogTailBytes - 1, 'c'));
}

TEST_F(LogTest, TwoThreadsLoggingAtOnceLeaveWholeLines) {
  constexpr int kLines = 2000;
  auto writer = [](char mark) {
    for (int i = 0; i < kLines; ++i) log_line(std::string(200, mark));
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  const auto text = read_file(log_path());
  int count = 0;
  size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const auto line = std::string_view(text).substr(start, end - start);
    const auto body = line.substr(line.find("] ") + 2);
    EXPECT_TRUE(body == std::string(200, 'a') || body == std::string(200, 'b')) << line;
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, 2 * kLines);
}

}  // namespace
}  // namespace tallyhawk
