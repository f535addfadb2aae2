#include "shell/panic.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tallyhawk {
namespace {

using testing::read_file;
using testing::TempDir;

TEST(Panic, ABrokenInvariantOnABackgroundThreadEndsOnlyThatThread) {
  TempDir tmp;
  ScopedDataDir scoped(tmp.path());
  std::atomic<bool> after{false};
  const int line = __LINE__ + 1;
  ASSERT_TRUE(spawn_detached([&] {
                panic("the pending map lost an entry");
                after = true;
              }).has_value());
  ASSERT_TRUE(
      testing::eventually([&] { return !read_file(tmp / "uploader.log").empty(); }, std::chrono::seconds(5)));
  const auto text = read_file(tmp / "uploader.log");
  EXPECT_NE(text.find("] PANIC: "), std::string::npos);
  EXPECT_NE(text.find("panic_test.cpp:" + std::to_string(line) + ": the pending map lost an entry\n"),
            std::string::npos)
      << text;
  EXPECT_FALSE(after.load());

  // An error that carries no location of its own is placed where its thread was started.
  const int spawn_line = __LINE__ + 1;
  ASSERT_TRUE(spawn_detached([] { throw std::runtime_error("plain error"); }).has_value());
  ASSERT_TRUE(testing::eventually(
      [&] { return read_file(tmp / "uploader.log").find("plain error") != std::string::npos; },
      std::chrono::seconds(5)));
  EXPECT_NE(read_file(tmp / "uploader.log")
                .find("panic_test.cpp:" + std::to_string(spawn_line) + ": plain error\n"),
            std::string::npos)
      << read_file(tmp / "uploader.log");
}

TEST(PanicDeathTest, AnUnhandledErrorEndsTheProcessWithOneLogLine) {
  TempDir tmp;
#ifdef _WIN32
  // Windows runs the statement in a new process of this program, which makes a folder of its own:
  // it is told the parent's folder through the environment.
  const char* inherited = std::getenv("TALLYHAWK_DEATH_TEST_DIR");
  const std::filesystem::path dir = inherited != nullptr ? std::filesystem::path(inherited) : tmp.path();
  if (inherited == nullptr) _putenv_s("TALLYHAWK_DEATH_TEST_DIR", tmp.path().string().c_str());
#else
  const std::filesystem::path dir = tmp.path();
#endif
  EXPECT_EXIT(
      {
        ScopedDataDir scoped(dir);
        install_panic_handler();
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::ExitedWithCode(101), "");
  const auto text = read_file(tmp / "uploader.log");
  // An error without a location of its own is placed where it ended the process.
  EXPECT_NE(text.find("] PANIC: "), std::string::npos) << text;
  EXPECT_NE(text.find("panic.cpp:"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(": boom\n")) << text;
}

}  // namespace
}  // namespace tallyhawk
