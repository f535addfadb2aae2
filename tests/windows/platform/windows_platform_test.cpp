// The Windows platform layer against the system itself (Wine in the test run): the registry,
// named mutexes and broadcast messages, the file-system watcher, sharing violations, the process
// table and the command-line rules.

#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "autostart/autostart.h"
#include "platform/autostart_entry.h"
#include "platform/file_hold.h"
#include "platform/folder_watch.h"
#include "platform/processes.h"
#include "platform/single_instance.h"
#include "platform/system.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"
#include "shell/identity.h"
#include "shell/log.h"
#include "shell/paths.h"
#include "shell/single_instance.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tallyhawk {
namespace {

using namespace std::chrono_literals;
using platform::win::narrow;
using platform::win::widen;
using testing::ChildProcess;
using testing::eventually;
using testing::TempDir;

// Both key paths are opened under HKEY_CURRENT_USER, so the tests change only the current user's
// entries.
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// Spelled out here rather than taken from the program: if the program wrote its entry under
// another name, the reads below would find nothing and the tests would fail. The same name is used
// in both keys.
constexpr const wchar_t* kValueName = L"TallyhawkUploader";

// Wine's ntdll exports this function and Windows' does not. The module is loaded in every process,
// so looking up its handle is enough.
bool wine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Returns once the helper has printed `wait_for`, so the caller knows which step it has reached.
// After 20 s without it the failure is recorded, but the child is still returned and the test goes
// on.
std::unique_ptr<ChildProcess> start_helper(const std::vector<std::string>& args, const TempDir& tmp,
                                           const std::string& wait_for) {
  auto child = std::make_unique<ChildProcess>(HELPER_PATH, args, std::map<std::string, std::string>{}, tmp.path());
  EXPECT_TRUE(eventually([&] { return child->stdout_text().find(wait_for) != std::string::npos; }, 20s))
      << child->stdout_text();
  return child;
}

// ---- command lines ----

// Each argument as Windows' own splitter reads it back from the line `quote_argument` wrote.
std::vector<std::wstring> split_by_windows(const std::wstring& line) {
  int count = 0;
  wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
  // The strings live in one block that CommandLineToArgvW allocated, so they are copied before
  // LocalFree releases it.
  std::vector<std::wstring> out(parts, parts + count);
  ::LocalFree(parts);
  return out;
}

TEST(CommandLine, EachArgumentReadsBackExactly) {
  struct Case {
    std::wstring arg;
    std::wstring written;
  };
  // Quotes are added only for an empty argument, white space or a quote mark. Backslashes double
  // only in front of a quote: the last one of `C:\Program Files\` would otherwise escape the
  // closing quote, while `C:\no\spaces\` stays bare. In `back\"quote` the one backslash becomes
  // two and the quote adds its own, three in all.
  const std::vector<Case> cases = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"with space", L"\"with space\""},
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
      {L"C:\\no\\spaces\\", L"C:\\no\\spaces\\"},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"back\\\"quote", L"\"back\\\\\\\"quote\""},
      {L"/select,\"C:\\My Replays\"", L"\"/select,\\\"C:\\My Replays\\\"\""},
      {L"tab\there", L"\"tab\there\""},
      {L"\u0418\u0433\u0440\u0430 \u2014 \u0440\u0435\u043f\u043b\u0435\u0438", L"\"\u0418\u0433\u0440\u0430 \u2014 \u0440\u0435\u043f\u043b\u0435\u0438\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::win::quote_argument(c.arg), c.written) << narrow(c.arg);
    // The splitter reads the first word by simpler rules meant for a program path, so a dummy one
    // takes that place. The word after shows that the argument neither swallowed what follows nor
    // fell apart.
    const auto parts = split_by_windows(L"prog.exe " + platform::win::quote_argument(c.arg) + L" next");
    // Has to stop the test on a mismatch, because the next lines index parts 1 and 2.
    ASSERT_EQ(parts.size(), 3u) << narrow(c.arg);
    EXPECT_EQ(parts[1], c.arg);
    EXPECT_EQ(parts[2], L"next");
  }
}

TEST(CommandLine, ProgramPathAndArgumentsSplitAsGiven) {
  const std::vector<std::string> args = {"--steam-ticket", "C:\\Games\\Dawn of War\\steam_api64.dll", "a\"b", ""};
  const auto parts = split_by_windows(platform::win::command_line(L"C:\\Program Files\\T\\tallyhawk-uploader.exe", args));
  // The program and four arguments. The last one is empty and would be lost if it were written
  // without quotes.
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0], L"C:\\Program Files\\T\\tallyhawk-uploader.exe");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(narrow(parts[i + 1]), args[i]);
}

// ---- autostart in the registry ----

// Keeps whatever the prefix had under the program's value names and puts it back afterwards.
class RunValue : public ::testing::Test {
 protected:
  void SetUp() override {
    HKEY key = nullptr;
    // Windows always has the Run key; a fresh Wine prefix may not.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    // Saved before the removal, so that each test starts with neither value present and TearDown
    // still has what was there.
    saved_run_ = read(kRunKey);
    saved_approved_ = read(kApprovedKey);
    remove(kRunKey);
    remove(kApprovedKey);
  }
  void TearDown() override {
    remove(kRunKey);
    remove(kApprovedKey);
    // An empty optional means the value did not exist before the test, and after the removals
    // above it stays absent. Otherwise the saved type and bytes go back unchanged, whatever type
    // they had.
    if (saved_run_) write(kRunKey, saved_run_->first, saved_run_->second);
    if (saved_approved_) write(kApprovedKey, saved_approved_->first, saved_approved_->second);
  }

  using Raw = std::pair<DWORD, std::string>;
  // Gives the value's type and its bytes as stored, any terminating zero included. A missing key
  // and a missing value both come back as nullopt.
  static std::optional<Raw> read(const wchar_t* path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<Raw> out;
    // Without a buffer the call only reports the size in bytes; the second call below fills a
    // string of that size.
    if (::RegQueryValueExW(key, kValueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::string data(size, '\0');
      ::RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
      out = Raw{type, data};
    }
    ::RegCloseKey(key);
    return out;
  }
  // Creates the key when it is missing. A failed ASSERT leaves only this function, not the test
  // that called it.
  static void write(const wchar_t* path, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, kValueName, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                     static_cast<DWORD>(data.size()));
    ::RegCloseKey(key);
  }
  static void write_text(const wchar_t* path, const std::wstring& text) {
    // The registry counts bytes, not characters, so the length is multiplied by the character
    // size. No terminating zero is counted in, so the stored text has none unless the registry
    // adds it.
    write(path, REG_SZ, std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
  }
  static void remove(const wchar_t* path) {
    HKEY key = nullptr;
    // A key that cannot be opened counts as nothing to remove, and a missing value is ignored too,
    // so this can run before and after each test whatever its state.
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    ::RegDeleteValueW(key, kValueName);
    ::RegCloseKey(key);
  }

  std::optional<Raw> saved_run_, saved_approved_;
};

TEST_F(RunValue, SwitchingOnWritesTheQuotedPathAndFlagWithoutATerminatingZero) {
  // The Cyrillic folder name shows that the path reaches the registry without loss through a
  // narrow code page.
  const std::filesystem::path exe = L"C:\\Users\\\u0418\u0433\u0440\u043e\u043a\\Games\\tallyhawk-uploader.exe";
  write_text(kApprovedKey, L"disabled by the user");
  // The callable stands for the lookup of the program's own path, so the entry names this made-up
  // path and not the test program.
  Autostart autostart(platform::system_autostart_entry(), [&] { return std::expected<std::filesystem::path, std::string>(exe); });
  ASSERT_TRUE(autostart.set_autostart(true));

  auto raw = read(kRunKey);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->first, static_cast<DWORD>(REG_SZ));
  const std::wstring expected = L"\"" + exe.native() + L"\" --autostart";
  // Wine's registry adds the terminating zero that Windows stores only when given.
  if (wine() && raw->second.ends_with(std::string(2, '\0'))) raw->second.resize(raw->second.size() - 2);
  // Checked first and fatally, because the next line reads `expected.size()` characters straight
  // from these bytes.
  ASSERT_EQ(raw->second.size(), expected.size() * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(raw->second.data()), expected.size()), expected);
  // Explorer's "disabled" mark would keep the new entry from running; switching on drops it.
  EXPECT_FALSE(read(kApprovedKey));
  EXPECT_TRUE(autostart.is_autostart_on());
  EXPECT_EQ(autostart.read_run_value(), narrow(expected));

  // The mark is put back so that switching off is seen to drop it as well, together with the Run
  // value.
  write_text(kApprovedKey, L"disabled again");
  ASSERT_TRUE(autostart.set_autostart(false));
  EXPECT_FALSE(read(kRunKey));
  EXPECT_FALSE(read(kApprovedKey));
  EXPECT_FALSE(autostart.is_autostart_on());
  // Off again, with nothing there: still fine.
  EXPECT_TRUE(autostart.set_autostart(false));
}

TEST_F(RunValue, AnEntryForThisCopyInOtherCaseAndQuotesIsLeftAlone) {
  const std::filesystem::path exe = L"C:\\Games\\Tallyhawk\\tallyhawk-uploader.exe";
  Autostart autostart(platform::system_autostart_entry(), [&] { return std::expected<std::filesystem::path, std::string>(exe); },
                      true);
  // Differs from what the program writes in letter case, a doubled opening quote and extra spaces,
  // but still names this copy and carries the flag. The comparison below is exact, so even a
  // rewrite to an equivalent line would fail the test.
  const std::wstring by_hand = L"  \"\"C:\\GAMES\\TALLYHAWK\\Tallyhawk-Uploader.EXE\"  --autostart ";
  write_text(kRunKey, by_hand);
  autostart.repoint_autostart();
  EXPECT_EQ(autostart.read_run_value(), narrow(by_hand));

  // Another copy, or one without the flag: repointed at this one.
  for (const std::wstring other : {L"\"D:\\Old\\tallyhawk-uploader.exe\" --autostart",
                                   L"\"C:\\Games\\Tallyhawk\\tallyhawk-uploader.exe\""}) {
    write_text(kRunKey, other);
    autostart.repoint_autostart();
    // `string()` converts to the narrow system encoding, which matches the UTF-8 result here
    // because this path is plain ASCII.
    EXPECT_EQ(autostart.read_run_value(), "\"" + exe.string() + "\" --autostart");
  }
}

TEST_F(RunValue, AValueThatIsNotTextIsNoEntry) {
  // The length is given because the literal contains zeros: without it the string would end after
  // the first byte.
  write(kRunKey, REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  EXPECT_FALSE(platform::system_autostart_entry().read_command());
}

// ---- the single-instance mutex and the quit request ----

TEST(SingleInstance, ANewCopyAsksTheRunningOneToQuitAndTakesTheMutexOver) {
  TempDir tmp;
  const auto data = tmp / "data";
  // The helper prints "listening" only after it has claimed the mutex and called `listen`, so the
  // request below cannot come too early, and its claim line is already in the output.
  auto first = start_helper({"instance", data.string()}, tmp, "listening");
  EXPECT_NE(first->stdout_text().find("owned"), std::string::npos);

  auto lock = platform::make_instance_lock(std::string(kMutexName), std::string(kQuitMessageName), data);
  ASSERT_EQ(lock->claim(), platform::InstanceLock::Claim::held_by_other);
  ASSERT_TRUE(lock->send_quit_request(2));
  // The helper exits without releasing the mutex, so the wait has to accept an abandoned mutex as
  // taken over.
  EXPECT_TRUE(lock->wait(5000ms));
  EXPECT_EQ(first->wait(5s), 12);  // the kind came through: 10 + 2
  EXPECT_NE(first->stdout_text().find("quit 2"), std::string::npos);
}

TEST(SingleInstance, ACopyThatDoesNotAnswerIsWaitedForOnlyAsLongAsAsked) {
  TempDir tmp;
  const auto data = tmp / "data";
  // A copy that holds the mutex but never listens, like a build older than the quit request.
  auto first = platform::make_instance_lock(std::string(kMutexName), std::string(kQuitMessageName), data);
  std::thread holder;
  std::atomic<bool> claimed{false}, release{false};
  // The claim needs a thread of its own: a Windows mutex can be claimed again by the thread that
  // already owns it, so a claim from the test's thread would not be refused.
  holder = std::thread([&] {
    // The mutex belongs to the thread that claimed it.
    EXPECT_EQ(first->claim(), platform::InstanceLock::Claim::owned);
    claimed = true;
    while (!release) std::this_thread::sleep_for(10ms);
    // Dropped on this same thread, since only the owning thread can release a mutex.
    first.reset();
  });
  ASSERT_TRUE(eventually([&] { return claimed.load(); }, 5s));
  // A helper that finds the mutex taken still goes on to listen, so "listening" appears here too,
  // after "held by other".
  auto second = start_helper({"instance", data.string()}, tmp, "listening");
  EXPECT_NE(second->stdout_text().find("held by other"), std::string::npos);

  auto third = platform::make_instance_lock(std::string(kMutexName), std::string(kQuitMessageName), data);
  ASSERT_EQ(third->claim(), platform::InstanceLock::Claim::held_by_other);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(third->wait(300ms));
  // The limit is 50 ms below the time asked for, to allow for coarse timers that end a little
  // early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  release = true;
  // After the join the first lock is gone for certain, so the wait below succeeds on the released
  // mutex.
  holder.join();
  EXPECT_TRUE(third->wait(5000ms));
}

TEST(SingleInstance, CopiesOfOtherDataDirectoriesAreOtherInstallations) {
  TempDir tmp;
  auto first = start_helper({"instance", (tmp / "one").string()}, tmp, "listening");
  auto lock = platform::make_instance_lock(std::string(kMutexName), std::string(kQuitMessageName), tmp / "two");
  // The mutex and message names are the same as the helper's and only the directory differs, so
  // the directory has to take part in telling installations apart.
  EXPECT_EQ(lock->claim(), platform::InstanceLock::Claim::owned);
  // Its request goes to its own installation only.
  lock->send_quit_request(1);
  // Had the request reached the helper, it would have exited with code 11 (10 + 1). Still running
  // after 1.5 s means that it did not.
  EXPECT_FALSE(first->wait(1500ms));
}

// ---- the folder watcher ----

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tmp_ / "PLAYBACK";
    // The folder has to exist before the watch on it starts.
    std::filesystem::create_directories(folder_);
    auto watch = platform::watch_folder(folder_, [this](platform::WatchEvent e) {
      // Events may arrive on another thread while the test is polling, so each use of `events_`
      // takes the lock.
      std::lock_guard g(mutex_);
      events_.push_back(std::move(e));
    });
    ASSERT_TRUE(watch) << watch.error();
    watch_ = std::move(*watch);
  }

  // Looks through everything reported since the last `forget`, for up to 5 s. The kind is the same
  // for new, changed, renamed and deleted entries, so only the full path tells them apart.
  bool saw_change_of(const std::string& name) {
    return eventually(
        [&] {
          std::lock_guard g(mutex_);
          for (const auto& e : events_)
            for (const auto& p : e.paths)
              if (e.kind == platform::WatchEvent::Kind::change && p == folder_ / name) return true;
          return false;
        },
        5s);
  }
  bool saw(platform::WatchEvent::Kind kind) {
    return eventually(
        [&] {
          std::lock_guard g(mutex_);
          return std::ranges::any_of(events_, [kind](const auto& e) { return e.kind == kind; });
        },
        5s);
  }
  // Called between steps on the same file, so that an event from an earlier step does not answer
  // for the next one.
  void forget() {
    std::lock_guard g(mutex_);
    events_.clear();
  }

  TempDir tmp_;
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::vector<platform::WatchEvent> events_;
  // Declared last so that it is destroyed first: its callback uses the mutex and the list above,
  // and the folder it watches lies in `tmp_`.
  std::unique_ptr<platform::FolderWatch> watch_;
};

TEST_F(Watcher, ReportsNewChangedRenamedAndDeletedEntriesByFullPath) {
  testing::write_file(folder_ / "temp.rec", "first");
  EXPECT_TRUE(saw_change_of("temp.rec"));
  forget();
  {
    // The inner block closes the stream, which flushes the added text to the file before the test
    // waits for the event.
    std::ofstream more(folder_ / "temp.rec", std::ios::app | std::ios::binary);
    more << "second";
  }
  EXPECT_TRUE(saw_change_of("temp.rec"));
  forget();
  std::filesystem::rename(folder_ / "temp.rec", folder_ / "kept \u0438\u0433\u0440\u0430.rec");
  EXPECT_TRUE(saw_change_of("kept \u0438\u0433\u0440\u0430.rec"));
  forget();
  std::filesystem::remove(folder_ / "kept \u0438\u0433\u0440\u0430.rec");
  EXPECT_TRUE(saw_change_of("kept \u0438\u0433\u0440\u0430.rec"));
}

TEST_F(Watcher, ReportsNothingAfterItIsDropped) {
  // Dropped before the list is cleared. The other way round, an event arriving in between would
  // stay in the list and fail the test.
  watch_.reset();
  forget();
  testing::write_file(folder_ / "late.rec", "x");
  // An absence cannot be polled for, so a stray event gets a fixed time to arrive.
  std::this_thread::sleep_for(300ms);
  std::lock_guard g(mutex_);
  EXPECT_TRUE(events_.empty());
}

TEST_F(Watcher, AFolderThatGoesAwayClosesTheWatch) {
  // Wine keeps a deleted folder on the disk until every handle to it is closed, and the watch
  // holds one: the folder never goes away while it is watched there.
  if (wine()) GTEST_SKIP() << "Wine removes a watched folder only when the watch ends";
  // Shows first that the watch works, so that the closing below is the result of the removal.
  testing::write_file(folder_ / "a.rec", "x");
  EXPECT_TRUE(saw_change_of("a.rec"));
  std::filesystem::remove_all(folder_);
  EXPECT_TRUE(saw(platform::WatchEvent::Kind::closed));
}

// ---- "held by the game" ----

TEST(FileHold, HeldOnlyWhileAnotherProcessHasTheFileOpenWithoutSharing) {
  TempDir tmp;
  const auto rec = tmp / "temp.rec";
  EXPECT_FALSE(platform::is_held_by_writer(rec));  // missing: not held

  // The helper opens the file with no sharing and creates it, since it does not exist yet.
  auto game = start_helper({"hold", rec.string()}, tmp, "holding");
  EXPECT_TRUE(platform::is_held_by_writer(rec));
  game->signal(SIGKILL);
  // Windows closes a process's handles as it ends, so the file is free only once the exit has been
  // seen.
  game->wait(5s);
  EXPECT_FALSE(platform::is_held_by_writer(rec));

  // A reader that shares everything is not the game.
  auto reader = start_helper({"read", rec.string()}, tmp, "reading");
  EXPECT_FALSE(platform::is_held_by_writer(rec));
}

// ---- the process sweep ----

class Sweep : public ::testing::Test {
 protected:
  // Gives the helper a program path of the test's choosing, which is what the sweep is tested
  // against. `copy_file` throws if the target exists, so each folder and name pair can be used
  // once per test.
  std::filesystem::path copy_helper(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    const auto target = folder / name;
    std::filesystem::copy_file(HELPER_PATH, target);
    return target;
  }
  TempDir tmp_;
};

TEST_F(Sweep, EndsSiteCopiesWithCodeOneAndSparesStoreCopiesAndOtherPrograms) {
  // Has to be in place before the sweep, whose log is read back from `data_dir()` below.
  ScopedDataDir data(tmp_ / "data");
  std::filesystem::create_directories(tmp_ / "data");
  // Upper case and a version in the name must not hide a site copy.
  auto site_copy = std::make_unique<ChildProcess>(copy_helper(tmp_ / "Downloads", "TALLYHAWK-UPLOADER-0.3.9.EXE"),
                                                  std::vector<std::string>{"stay"},
                                                  std::map<std::string, std::string>{}, tmp_.path());
  // Bears the plain program name, so only its WindowsApps folder sets it apart from a site copy.
  auto store_copy = std::make_unique<ChildProcess>(
      copy_helper(tmp_ / "WindowsApps" / "Korvel38.TallyhawkUploader_1.0.0.0_x64", "tallyhawk-uploader.exe"),
      std::vector<std::string>{"stay"}, std::map<std::string, std::string>{}, tmp_.path());
  // Lies in the same folder as the site copy and has the same words in another order, so the
  // folder alone must not condemn it.
  auto other = std::make_unique<ChildProcess>(copy_helper(tmp_ / "Downloads", "uploader-tallyhawk.exe"),
                                              std::vector<std::string>{"stay"}, std::map<std::string, std::string>{},
                                              tmp_.path());
  // All three must be running before the sweep, or a copy could be spared merely because it had
  // not started yet.
  for (auto* child : {site_copy.get(), store_copy.get(), other.get()})
    ASSERT_TRUE(eventually([&] { return child->stdout_text().find("staying") != std::string::npos; }, 20s));

  close_site_copies(platform::system_process_table(), platform::process_id());

  // In "stay" mode the helper sleeps for ever and never reaches its own `return 1`, so this code
  // comes from being ended by the sweep.
  EXPECT_EQ(site_copy->wait(5s), 1);
  EXPECT_FALSE(store_copy->wait(500ms));
  // The wait for the store copy has already given this one half a second, so a short look is
  // enough.
  EXPECT_FALSE(other->wait(10ms));
  const std::string log = testing::read_file(data_dir() / "uploader.log");
  EXPECT_NE(log.find("closed pid " + std::to_string(site_copy->pid()) + " ("), std::string::npos) << log;
  EXPECT_NE(log.find("TALLYHAWK-UPLOADER-0.3.9.EXE)"), std::string::npos) << log;
}

TEST(ProcessTable, ListsThisProcessWithItsProgramPath) {
  const auto list = platform::system_process_table().list();
  ASSERT_TRUE(list) << list.error();
  const auto self = std::ranges::find_if(*list, [](const auto& p) { return p.pid == platform::process_id(); });
  // Stops the test before `self` is dereferenced when this process is not in the list.
  ASSERT_NE(self, list->end());
  const auto exe = platform::executable_path();
  ASSERT_TRUE(exe);
  // Compares the files themselves, not the text, because two paths to one file can be spelled
  // differently.
  EXPECT_TRUE(std::filesystem::equivalent(platform::win::utf8_path(self->program_path), *exe));
}

}  // namespace
}  // namespace tallyhawk
