#include "shell/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/single_instance.h"
#include "shell/fakes.h"
#include "shell/paths.h"
#include "support/temp_dir.h"

namespace tallyhawk {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(SiteCopyPath, MatchesByFileNameIgnoringCaseOutsideTheStoreFolder) {
  struct Case {
    const char* path;
    bool site_copy;
  };
  const Case cases[] = {
      {"C:\\Users\\p\\Downloads\\tallyhawk-uploader.exe", true},
      {"C:\\Users\\p\\Downloads\\TALLYHAWK-UPLOADER-0.3.12.EXE", true},
      {"C:/Users/p/tallyhawk-uploader (1).exe", true},
      {"tallyhawk-uploader.exe", true},
      {"C:\\Program Files\\WindowsApps\\Korvel38.TallyhawkUploader\\tallyhawk-uploader.exe", false},
      {"C:\\PROGRAM FILES\\WINDOWSAPPS\\x\\TALLYHAWK-UPLOADER.EXE", false},
      {"C:\\tools\\uploader.exe", false},
      {"/usr/bin/tallyhawk-uploader", false},
      {"C:\\tallyhawk-uploader.exe\\other.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_site_copy_path(c.path), c.site_copy) << c.path;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::string log() const { return read_file(tmp / "uploader.log"); }
  TempDir tmp;
  ScopedDataDir scoped{tmp.path()};
};

TEST_F(SingleInstanceTest, SweepClosesSiteCopiesOnlyAndSkipsItself) {
  testing::FakeProcessTable table;
  table.processes = {{10, "C:\\Users\\p\\tallyhawk-uploader.exe"},
                     {11, "C:\\Program Files\\WindowsApps\\pkg\\tallyhawk-uploader.exe"},
                     {12, "C:\\Windows\\explorer.exe"},
                     {13, ""},
                     {666, "D:\\Games\\Tallyhawk-Uploader-2.exe"},
                     {7, "C:\\me\\tallyhawk-uploader.exe"}};
  close_site_copies(table, 7);
  EXPECT_EQ(table.terminated, (std::vector<std::uint32_t>{10, 666}));
  const auto text = log();
  EXPECT_NE(text.find("] closed pid 10 (C:\\Users\\p\\tallyhawk-uploader.exe)\n"), std::string::npos);
  EXPECT_NE(text.find("] could not close pid 666 (D:\\Games\\Tallyhawk-Uploader-2.exe)\n"),
            std::string::npos);

  table.fail_listing = true;
  close_site_copies(table, 7);
  EXPECT_TRUE(log().ends_with("] could not list processes\n"));
}

TEST_F(SingleInstanceTest, QuitRequestRule) {
  struct Case {
    int kind;
    bool packaged;
    bool quits;
    const char* line;
  };
  const Case cases[] = {
      {1, false, true, "a newer instance has started - quitting so it can take over"},
      {2, false, true, "a newer instance has started - quitting so it can take over"},
      {2, true, true, "a newer instance has started - quitting so it can take over"},
      {1, true, false, "a copy of the uploader from the site asked to take over - the Store version stays"},
  };
  for (const auto& c : cases) {
    testing::FakeProcessTable table;
    table.processes = {{12345, "C:\\x\\tallyhawk-uploader.exe"}};
    EXPECT_EQ(should_quit_for_newer_instance(c.kind, c.packaged, table), c.quits);
    EXPECT_TRUE(log().ends_with(std::string("] ") + c.line + "\n") ||
                log().find(std::string("] ") + c.line + "\n") != std::string::npos);
    // Only the Store copy that stays sweeps the site copies.
    EXPECT_EQ(table.terminated.size(), c.quits ? 0u : 1u);
  }
}

TEST_F(SingleInstanceTest, ANewerInstanceAsksTheHolderToQuitAndTakesOverWhenItLeaves) {
  for (const bool holder_leaves : {true, false}) {
    auto first = platform::make_instance_lock("Local\\test-lock", "TestQuit", tmp.path());
    auto second = platform::make_instance_lock("Local\\test-lock", "TestQuit", tmp.path());
    ASSERT_EQ(first->claim(), platform::InstanceLock::Claim::owned);
    std::atomic<int> received{0};
    ASSERT_TRUE(first->listen([&](int kind) { received = kind; }));
    std::thread holder([&] {
      for (int i = 0; i < 400 && received == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (holder_leaves) first.reset();
    });
    claim_single_instance(*second, /*packaged=*/false, std::chrono::milliseconds(1500));
    holder.join();
    EXPECT_EQ(received.load(), 1);
    const auto text = log();
    EXPECT_NE(text.find("] another uploader is already running - asking it to quit and taking over\n"),
              std::string::npos);
    const std::string outcome =
        holder_leaves
            ? "] the previous instance has exited\n"
            : "] the previous instance did not answer (a build older than 0.2.7?) - starting anyway; "
              "the old tray icon will stay until it is closed\n";
    EXPECT_TRUE(text.ends_with(outcome)) << text;
  }
}

TEST_F(SingleInstanceTest, QuitRequestsFromOtherTextsAreIgnored) {
  auto lock = platform::make_instance_lock("Local\\lock2", "RightName", tmp.path());
  ASSERT_EQ(lock->claim(), platform::InstanceLock::Claim::owned);
  std::atomic<int> received{0};
  ASSERT_TRUE(lock->listen([&](int kind) { received = kind; }));
  auto wrong = platform::make_instance_lock("Local\\lock2", "WrongName", tmp.path());
  EXPECT_TRUE(wrong->send_quit_request(1));
  auto right = platform::make_instance_lock("Local\\lock2", "RightName", tmp.path());
  EXPECT_TRUE(right->send_quit_request(2));
  for (int i = 0; i < 200 && received == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(received.load(), 2);
}

}  // namespace
}  // namespace tallyhawk
