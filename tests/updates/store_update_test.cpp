/*
 * Drives StoreUpdater against a scripted Store and a clock that runs 1,000 times faster.
 * check_once looks for an update, request_install records a reason to install, and
 * attempt_when_due blocks until an attempt is due and has been made. The tests run that blocking
 * call on a second thread and watch its future, while atomic flags play the open window and the
 * running recording. Log lines, install counters and the updater's own state show what happened.
 */
#include "updates/store_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "account/signals.h"
#include "shell/identity.h"
#include "shell/paths.h"
#include "support/temp_dir.h"

namespace tallyhawk::updates {
namespace {

using namespace std::chrono_literals;

// The Store as a script: what it offers and what an install ends with.
class FakeStore final : public StoreServices {
 public:
  std::expected<std::size_t, std::string> pending_updates() override {
    // A set error wins over the number of updates, so a row can offer an update and still fail.
    if (!error.empty()) return std::unexpected(error);
    return updates.load();
  }
  std::expected<bool, std::string> can_install_silently() override { return silent.load(); }
  std::expected<int, std::string> install_silently() override {
    ++silent_installs;
    // Differs from the 3 of the install with consent, so the number in the log line shows which of
    // the two was called.
    return 2;
  }
  std::expected<int, std::string> install_with_consent() override {
    ++consent_installs;
    return 3;
  }
  std::atomic<std::size_t> updates{1};
  std::atomic<bool> silent{false};
  std::atomic<int> silent_installs{0}, consent_installs{0};
  // Not atomic, unlike the other fields: change it only while no attempt is running.
  std::string error;
};

// 1,000 times faster: the 60 s recheck takes 60 ms, the 1,800 s spacing 1.8 s.
class StoreUpdateTest : public ::testing::Test {
 protected:
  StoreUpdateTest()
      : updater(StoreEnv{store, clock, signals, [this] { return window_open.load(); },
                         [this] { return recording.load(); }}) {}

  // One attempt on a thread of its own; the test waits for it to happen, or checks it does not.
  std::future<void> attempt() {
    // The async policy forces a real thread; a deferred call would not start until someone waited
    // on it. Such a future also waits in its destructor, so a test has to let its attempt come to
    // an end.
    return std::async(std::launch::async, [this] { updater.attempt_when_due(); });
  }
  static bool done_within(std::future<void>& f, std::chrono::milliseconds d) {
    // A wait that succeeds returns early, so generous limits cost nothing there. Proving that
    // nothing happens takes the full time.
    return f.wait_for(d) == std::future_status::ready;
  }
  std::string log() { return tallyhawk::testing::read_file(tmp / "uploader.log"); }
  int count(const std::string& line) {
    const auto text = log();
    int n = 0;
    // Counts each occurrence of the text. Callers often start it with "] ", which skips the part
    // of the line that varies.
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }

  tallyhawk::testing::TempDir tmp;
  ScopedDataDir scoped{tmp.path()};
  FakeStore store;
  ScaledClock clock{1000};
  tallyhawk::testing::RecordingSignals signals;
  std::atomic<bool> window_open{false}, recording{false};
  // Declared last, so it is built after everything it uses and destroyed before it.
  StoreUpdater updater;
};

TEST_F(StoreUpdateTest, AnUpdateFoundWhileTheWindowIsOpenWaitsAndIsThenLeftForThePlayer) {
  window_open = true;
  updater.check_once();
  EXPECT_EQ(count("] the Microsoft Store has an update for this app\n"), 1);
  auto first = attempt();
  // 300 ms are 300 s on the scaled clock, enough for several 60 s rechecks that must all find the
  // window open.
  EXPECT_FALSE(done_within(first, 300ms)) << "Found must not interrupt an open window";
  window_open = false;  // nobody says so: the 60 s recheck notices
  ASSERT_TRUE(done_within(first, 5s));
  EXPECT_TRUE(updater.left_for_player());
  EXPECT_EQ(
      count("] Store update (Found): the Store cannot install silently here (automatic updates off or a "
            "metered network) - left for the player\n"),
      1);
  // The same update on the next hourly check: no second line or signal, but a new Found request.
  const auto signals_before = signals.posted().size();
  updater.check_once();
  EXPECT_EQ(count("the Microsoft Store has an update"), 1);
  EXPECT_EQ(signals.posted().size(), signals_before);
  auto second = attempt();
  // 1 s stands for 1,000 s, less than the 1,800 s spacing after the first attempt; the 5 s below
  // stand for 5,000 s.
  EXPECT_FALSE(done_within(second, 1s)) << "Found attempts are spaced 1,800 s apart";
  ASSERT_TRUE(done_within(second, 5s));
}

TEST_F(StoreUpdateTest, NothingIsTriedWhileAMatchIsRecordedWhateverTheReason) {
  recording = true;
  // The strongest reason is used here: a Button gets past an open window, as the next test shows,
  // but not past a recording.
  updater.request_install(InstallReason::button);
  auto attempt_ = attempt();
  EXPECT_FALSE(done_within(attempt_, 300ms));
  recording = false;
  ASSERT_TRUE(done_within(attempt_, 5s));
}

TEST_F(StoreUpdateTest, TheButtonTwiceInAMinuteTriesTwiceAndItsPendingRequestOutranksOthers) {
  // The window stays open throughout, so both attempts also show that a Button does not wait for
  // it to close.
  window_open = true;
  store.silent = false;
  updater.request_install(InstallReason::button);
  updater.request_install(InstallReason::found);  // a pending Button stays
  auto first = attempt();
  ASSERT_TRUE(done_within(first, 5s));
  EXPECT_EQ(
      count("] asking the Store to install the update (Button) - Windows will close and restart the app\n"),
      1);
  EXPECT_EQ(count("] Store update (Button): install with consent ended StorePackageUpdateState(3)\n"), 1);
  updater.request_install(InstallReason::button);
  auto second = attempt();
  // 500 ms are 500 s on the scaled clock, well below the spacing that applies to Found attempts.
  ASSERT_TRUE(done_within(second, 500ms)) << "a Button waits for no spacing";
  EXPECT_EQ(store.consent_installs, 2);
  // Without a silent install the Button asks for consent, where a Found request would have been
  // left for the player.
  EXPECT_FALSE(updater.left_for_player());
}

TEST_F(StoreUpdateTest, EachOutcomeHasItsLogLine) {
  struct Case {
    const char* name;
    std::size_t updates;
    bool silent;
    std::string error;
    InstallReason reason;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"silent", 1, true, "", InstallReason::store_attempt_failed,
       "] Store update (StoreAttemptFailed): silent install ended StorePackageUpdateState(2)\n"},
      {"nothing newer", 0, true, "", InstallReason::button,
       "] Store update (Button): the Store has nothing newer - nothing to do\n"},
      {"the Store fails", 1, true, "the Store is offline", InstallReason::button,
       "] Store update (Button) failed: the Store is offline\n"},
  };
  for (const auto& c : cases) {
    store.updates = c.updates;
    store.silent = c.silent;
    store.error = c.error;
    // Follows the script changes above, and the attempt ends before the next row, so no attempt
    // sees a mixture of two rows.
    updater.request_install(c.reason);
    auto a = attempt();
    ASSERT_TRUE(done_within(a, 5s)) << c.name;
    EXPECT_EQ(count(c.line), 1) << c.name << "\n" << log();
    // The installing state must be cleared after each outcome, including an error from the Store.
    EXPECT_FALSE(updater.installing()) << c.name;
  }
  EXPECT_EQ(
      count(
          "] installing the Store update silently (StoreAttemptFailed) - Windows will close and restart the "
          "app\n"),
      1);
  // Only the first row reaches an install; the other two end when the Store is asked for updates.
  EXPECT_EQ(store.silent_installs, 1);
}

TEST_F(StoreUpdateTest, OnlyAPackageInUseIsRetried) {
  updater.on_package_updating(false, kPackageInUse, "a", "b");  // not complete: ignored
  updater.on_package_updating(true, 0x80070005, "pkg_1", "pkg_2");
  EXPECT_EQ(count("] Windows tried to update this app (pkg_1 -> pkg_2): 0x80070005\n"), 1);
  store.silent = true;
  // This one attempt serves both halves of the test: it stays blocked after the other error, and
  // the request made for kPackageInUse then releases it.
  auto nothing = attempt();
  EXPECT_FALSE(done_within(nothing, 200ms)) << "no request after another error";
  updater.on_package_updating(true, kPackageInUse, "pkg_1", "pkg_2");
  EXPECT_EQ(count("] Windows tried to update this app (pkg_1 -> pkg_2): 0x80073d02\n"), 1);
  ASSERT_TRUE(done_within(nothing, 5s));
  EXPECT_EQ(count("] installing the Store update silently (StoreAttemptFailed)"), 1);
  // Two lines for three calls: the incomplete one left no trace.
  EXPECT_EQ(count("Windows tried to update this app"), 2);
}

TEST(StoreAnnouncement, TheKeyNamesTheRunningVersion) {
  // The key changes with the running version, so an announcement stored under it does not cover an
  // update found after the next version is installed.
  EXPECT_EQ(store_announcement_key(), "store-after-" + std::string(kVersion));
  EXPECT_FALSE(store_update_available());  // no Store copy here
}

}  // namespace
}  // namespace tallyhawk::updates
