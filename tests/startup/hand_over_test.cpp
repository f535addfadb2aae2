// Starting the real program again while copies of it run: whatever the earlier copies did, one
// copy is left, and it is the newest.

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tallyhawk {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;
using testing::read_file;
using testing::TempDir;

const std::filesystem::path kUploader = UPLOADER_PATH;
const std::string kDidNotAnswer =
    "the previous instance did not answer (a build older than 0.2.7?) - waiting until it ends; close it from its "
    "tray icon";

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp / "home");
    std::filesystem::create_directories(tmp / "run");
  }

  std::unique_ptr<ChildProcess> start(const std::filesystem::path& config_home, bool runtime_dir = true) {
    return std::make_unique<ChildProcess>(kUploader, std::vector<std::string>{"--headless"},
                                          std::map<std::string, std::string>{
                                              {"HOME", (tmp / "home").string()},
                                              {"XDG_CONFIG_HOME", config_home.string()},
                                              {"XDG_DATA_HOME", (tmp / "share").string()},
                                              {"XDG_RUNTIME_DIR", runtime_dir ? (tmp / "run").string() : ""},
                                              {"DISPLAY", ""},
                                              {"WAYLAND_DISPLAY", ""},
                                          },
                                          tmp.path());
  }

  static std::string log(const std::filesystem::path& config_home) {
    return read_file(config_home / "TallyhawkUploader" / "uploader.log");
  }
  static size_t count(const std::filesystem::path& config_home, const std::string& line) {
    const auto text = log(config_home);
    size_t n = 0;
    for (auto at = text.find("] " + line + "\n"); at != std::string::npos;
         at = text.find("] " + line + "\n", at + 1))
      ++n;
    return n;
  }
  // Waits until the n-th start has come as far as deciding about its window.
  static bool settled(const std::filesystem::path& config_home, size_t n) {
    return eventually(
        [&] {
          const auto text = log(config_home);
          size_t shown = 0;
          for (auto at = text.find("] showing Settings"); at != std::string::npos;
               at = text.find("] showing Settings", at + 1))
            ++shown;
          return shown >= n;
        },
        15s);
  }

  static void stop(ChildProcess& child) {
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(10s), 0);
  }

  TempDir tmp;
};

TEST_F(HandOverTest, ACopyThatDoesNotAnswerIsWaitedForAndNeverRunsBesideTheNext) {
  for (const bool first_answers_late : {true, false}) {
    const auto config = tmp / (first_answers_late ? "late" : "overtaken");
    auto first = start(config);
    ASSERT_TRUE(settled(config, 1)) << log(config);
    // The first copy cannot answer while the second waits for it: the second does not start.
    first->signal(SIGSTOP);
    auto second = start(config);
    ASSERT_TRUE(eventually([&] { return count(config, kDidNotAnswer) == 1; }, 15s)) << log(config);
    std::this_thread::sleep_for(1s);
    const auto text = log(config);
    EXPECT_EQ(text.find("] showing Settings"), text.rfind("] showing Settings"))
        << "started beside a copy that still runs\n" << text;
    if (first_answers_late) {
      // It takes the request it missed and leaves; only then does the second start.
      first->signal(SIGCONT);
      EXPECT_EQ(first->wait(10s), 0);
      EXPECT_TRUE(eventually([&] { return count(config, "the previous instance has exited") == 1; }, 10s))
          << log(config);
      ASSERT_TRUE(settled(config, 2)) << log(config);
      EXPECT_FALSE(second->wait(500ms).has_value()) << log(config);
      stop(*second);
      continue;
    }
    // A third start while the second still waits: the newest stays, the waiting one gives way
    // without ever starting.
    auto third = start(config);
    EXPECT_EQ(second->wait(15s), 0) << log(config);
    EXPECT_EQ(count(config, "a newer instance has started - quitting so it can take over"), 1u) << log(config);
    first->signal(SIGCONT);
    EXPECT_EQ(first->wait(10s), 0);
    ASSERT_TRUE(settled(config, 2)) << log(config);
    EXPECT_EQ(count(config, "another uploader is already running - asking it to quit and taking over"), 2u);
    EXPECT_FALSE(third->wait(500ms).has_value()) << log(config);
    stop(*third);
  }
}

TEST_F(HandOverTest, CopiesOfOneDataDirectoryFindEachOtherWhateverTheirEnvironment) {
  struct Case {
    std::filesystem::path config_home;
    bool first_has_runtime_dir, second_has_runtime_dir;
  };
  const Case cases[] = {
      // Started from the desktop and then from a shell without a session (su, cron).
      {tmp / "session", true, false},
      // A data directory whose path does not fit in a socket address.
      {tmp / std::string(120, 'l') / "config", false, false},
  };
  for (const auto& c : cases) {
    auto first = start(c.config_home, c.first_has_runtime_dir);
    ASSERT_TRUE(settled(c.config_home, 1)) << log(c.config_home);
    auto second = start(c.config_home, c.second_has_runtime_dir);
    EXPECT_EQ(first->wait(10s), 0) << c.config_home;
    EXPECT_TRUE(
        eventually([&] { return count(c.config_home, "the previous instance has exited") == 1; }, 10s))
        << log(c.config_home);
    stop(*second);
  }
}

}  // namespace
}  // namespace tallyhawk
