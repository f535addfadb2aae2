/*
 * Runs the rules for keeping a single uploader copy inside one process: lock objects made with the
 * same names on one temporary folder stand for separate copies, and destroying such an object
 * stands for its process ending. A newcomer's claim asks the holder to quit, waits for an answer
 * and then for the lock, and reports whether it may run or must leave. The tests follow that path
 * mostly through the log file, which the code under test writes and helper threads poll to know
 * how far a claim has come. A fake process table takes the place of the system's when site copies
 * are closed.
 */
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

// The last path component decides, so a folder named tallyhawk-uploader.exe with other.exe inside
// does not match. Suffixes such as "-0.3.12" or " (1)" are accepted, a name without .exe is not,
// and a WindowsApps folder rules the path out in either letter case.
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
  // Reads the file anew at each call, so a test can poll it while a claim on another thread is
  // still writing.
  std::string log() const { return read_file(tmp / "uploader.log"); }
  TempDir tmp;
  // Must stay declared after tmp: its initializer uses tmp.path(), and it is destroyed before the
  // folder goes.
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
  // Pid 7 is passed as the caller's own and is skipped although its path matches; pid 13 has an
  // empty path and matches nothing.
  close_site_copies(table, 7);
  // The fake lists attempts, not successes: 666 is here although its log line says it could not be
  // closed.
  EXPECT_EQ(table.terminated, (std::vector<std::uint32_t>{10, 666}));
  const auto text = log();
  EXPECT_NE(text.find("] closed pid 10 (C:\\Users\\p\\tallyhawk-uploader.exe)\n"), std::string::npos);
  EXPECT_NE(text.find("] could not close pid 666 (D:\\Games\\Tallyhawk-Uploader-2.exe)\n"),
            std::string::npos);

  // A failed listing is logged and ends the sweep: no further line may follow it.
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
  // Kind 1 is what an unpackaged claim sends, as the takeover test below shows. Only the pair of
  // kind 1 and a packaged holder is refused; the same kind makes an unpackaged holder quit.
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
    // The case that stays also sweeps, which logs a line of its own, so the expected line is
    // accepted anywhere in the log and not just at its end.
    EXPECT_TRUE(log().ends_with(std::string("] ") + c.line + "\n") ||
                log().find(std::string("] ") + c.line + "\n") != std::string::npos);
    // Only the Store copy that stays sweeps the site copies.
    EXPECT_EQ(table.terminated.size(), c.quits ? 0u : 1u);
  }
}

TEST_F(SingleInstanceTest, ANewerInstanceAsksTheHolderToQuitAndTakesOverWhenItLeaves) {
  // The holder leaves when asked, or only well after the wait (a build that does not listen): the
  // newcomer runs only once it has gone, never beside it.
  for (const bool holder_answers : {true, false}) {
    auto first = platform::make_instance_lock("Local\\test-lock", "TestQuit", tmp.path());
    auto second = platform::make_instance_lock("Local\\test-lock", "TestQuit", tmp.path());
    ASSERT_EQ(first->claim(), platform::InstanceLock::Claim::owned);
    std::atomic<int> received{0};
    if (holder_answers) {
      // Without a listener the request goes unheard, which is how the second round plays a build
      // that does not answer.
      ASSERT_TRUE(first->listen([&](int kind) { received = kind; }));
    }
    std::atomic<bool> claimed{false};
    // Plays the old process while the main thread blocks in the claim. Both polls are bounded at
    // 400 rounds of 5 ms, about 2 s, so a request that never comes fails the expectations and does
    // not hang the test.
    std::thread holder([&] {
      if (holder_answers) {
        for (int i = 0; i < 400 && received == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else {
        for (int i = 0; i < 400 && log().find("did not answer") == std::string::npos; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The newcomer has logged that it got no answer, but the lock is still held. A further 300
        // ms gives a wrong early start time to show in claimed.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(claimed.load()) << "started beside a copy that still runs";
      }
      // Releases the lock, which lets the claim on the main thread return sole.
      first.reset();
    });
    EXPECT_EQ(claim_single_instance(*second, /*packaged=*/false, std::chrono::milliseconds(holder_answers ? 1500 : 300)),
              InstanceClaim::sole);
    claimed = true;
    // Joined before the results are read, and before the locals the thread captured by reference
    // go out of scope.
    holder.join();
    EXPECT_EQ(received.load(), holder_answers ? 1 : 0);
    const auto text = log();
    EXPECT_NE(text.find("] another uploader is already running - asking it to quit and taking over\n"),
              std::string::npos);
    // Compares two truth values, so the line must be present when the holder was silent and absent
    // when it answered.
    EXPECT_EQ(text.find("] the previous instance did not answer (a build older than 0.2.7?) - waiting until it "
                        "ends; close it from its tray icon\n") != std::string::npos,
              !holder_answers)
        << text;
    EXPECT_TRUE(text.ends_with("] the previous instance has exited\n")) << text;
    // The next round searches the log for the same lines and must not find those of this one.
    std::filesystem::remove(tmp / "uploader.log");
  }
}

TEST_F(SingleInstanceTest, OfTwoWaitingCopiesTheNewerOneStays) {
  // A holder that never answers, a copy waiting for it, and a third copy started after that one.
  // Every wait is bounded, and whatever fails, the waiting copy is released before the test ends:
  // a thread left waiting would keep the test running until its time limit.
  auto holder = platform::make_instance_lock("Local\\test-lock3", "TestQuit3", tmp.path());
  ASSERT_EQ(holder->claim(), platform::InstanceLock::Claim::owned);
  auto waiting = platform::make_instance_lock("Local\\test-lock3", "TestQuit3", tmp.path());
  std::atomic<InstanceClaim> outcome{InstanceClaim::unchecked};
  std::atomic<bool> done{false};
  std::thread older([&] {
    outcome = claim_single_instance(*waiting, /*packaged=*/false, std::chrono::milliseconds(200));
    done = true;
  });
  // Returns a last evaluation of the condition, so one that comes true right at the deadline still
  // counts.
  const auto within = [](std::chrono::seconds limit, const auto& condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return condition();
  };
  const bool waits = within(std::chrono::seconds(20), [&] { return log().find("did not answer") != std::string::npos; });
  auto newest = platform::make_instance_lock("Local\\test-lock3", "TestQuit3", tmp.path());
  const auto newest_claim = newest->claim();
  // Each step depends on the one before: the request goes out only once the older copy is known to
  // be waiting and the newest has found the lock taken.
  const bool asked = waits && newest_claim == platform::InstanceLock::Claim::held_by_other && newest->send_quit_request(1);
  const bool left = asked && within(std::chrono::seconds(20), [&] { return done.load(); });
  if (!left) holder.reset();  // the waiting copy then takes the lock and its thread ends
  // The assertions come after the join because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole program.
  older.join();
  ASSERT_TRUE(waits) << log();
  ASSERT_EQ(newest_claim, platform::InstanceLock::Claim::held_by_other);
  ASSERT_TRUE(asked);
  ASSERT_TRUE(left) << log();
  waiting.reset();  // as the process that leaves ends
  EXPECT_EQ(outcome.load(), InstanceClaim::leave);
  EXPECT_TRUE(log().ends_with("] a newer instance has started - quitting so it can take over\n")) << log();
  // The older copy's own requests, repeated while it waited, did not make the newest one give way.
  EXPECT_FALSE(newest->quit_request().has_value());
  holder.reset();
  // With the holder gone and the older copy out of the way, nothing else holds the lock, so this
  // wait must succeed.
  EXPECT_TRUE(newest->wait(std::chrono::milliseconds(5000)));
}

// A copy that never answers and never ends is not waited for forever: the new copy leaves, and
// the running one (which still uploads) stays.
TEST_F(SingleInstanceTest, ACopyThatNeverEndsIsLeftRunningAfterTheLongWait) {
  auto holder = platform::make_instance_lock("Local\\test-lock4", "TestQuit4", tmp.path());
  ASSERT_EQ(holder->claim(), platform::InstanceLock::Claim::owned);
  auto newcomer = platform::make_instance_lock("Local\\test-lock4", "TestQuit4", tmp.path());
  const auto started = std::chrono::steady_clock::now();
  // The first limit, 200 ms, is for an answer to the request; the second, 1000 ms, is for the
  // holder to end and appears in the log as "after 1 s".
  EXPECT_EQ(claim_single_instance(*newcomer, /*packaged=*/false, std::chrono::milliseconds(200),
                                  std::chrono::milliseconds(1000)),
            InstanceClaim::leave);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  const auto text = log();
  EXPECT_NE(text.find("] the previous instance did not answer"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("] the previous instance still runs after 1 s - leaving it running; close it from its "
                             "tray icon and start the uploader again\n"))
      << text;
}

TEST_F(SingleInstanceTest, QuitRequestsFromOtherTextsAreIgnored) {
  auto lock = platform::make_instance_lock("Local\\lock2", "RightName", tmp.path());
  ASSERT_EQ(lock->claim(), platform::InstanceLock::Claim::owned);
  std::atomic<int> received{0};
  ASSERT_TRUE(lock->listen([&](int kind) { received = kind; }));
  auto wrong = platform::make_instance_lock("Local\\lock2", "WrongName", tmp.path());
  // True here means the request was sent, not that someone acted on it: the lock listens under
  // another name.
  EXPECT_TRUE(wrong->send_quit_request(1));
  auto right = platform::make_instance_lock("Local\\lock2", "RightName", tmp.path());
  EXPECT_TRUE(right->send_quit_request(2));
  // The mismatched request went first and the loop stops at the first value other than 0, so
  // ending with 2 shows that the matching one got through.
  for (int i = 0; i < 200 && received == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(received.load(), 2);
}

}  // namespace
}  // namespace tallyhawk
