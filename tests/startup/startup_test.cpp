// Starts the real program in a sandbox of temporary folders and reads what it leaves behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "shell/identity.h"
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

// Gives each test its own home, config, data and runtime folders. Every program started within one
// test shares them, so copies find each other and append to the same log.
class StartupTest : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return tmp / "config" / "TallyhawkUploader"; }
  std::filesystem::path autostart_file() const {
    return tmp / "config" / "autostart" / "TallyhawkUploader.desktop";
  }
  std::string log() const { return read_file(data() / "uploader.log"); }
  // Matches a whole message: "] " closes the prefix before it and the newline ends it, so a longer
  // line that merely starts the same does not count.
  bool log_has(const std::string& line) const { return log().find("] " + line + "\n") != std::string::npos; }

  // The empty DISPLAY and WAYLAND_DISPLAY override whatever the machine running the tests has, so
  // the program sees no desktop.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> args = {"--headless"}) {
    return std::make_unique<ChildProcess>(kUploader, args,
                                          std::map<std::string, std::string>{
                                              {"HOME", (tmp / "home").string()},
                                              {"XDG_CONFIG_HOME", (tmp / "config").string()},
                                              {"XDG_DATA_HOME", (tmp / "share").string()},
                                              {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                              {"DISPLAY", ""},
                                              {"WAYLAND_DISPLAY", ""},
                                          },
                                          tmp.path());
  }

  // The config folder is left out, so a test that writes nothing there gets a true first run.
  void SetUp() override {
    std::filesystem::create_directories(tmp / "home");
    std::filesystem::create_directories(tmp / "run");
  }

  // Starts the program and waits until it has decided about its window, i.e. reached its loop.
  std::unique_ptr<ChildProcess> start_and_settle(std::vector<std::string> args = {"--headless"}) {
    auto child = start(std::move(args));
    // An expectation and not an assertion, because ASSERT macros return without a value and cannot
    // be used in a function that returns the child.
    EXPECT_TRUE(
        eventually([&] { return log().find("] starting TallyhawkUploader/") != std::string::npos; }, 10s));
    EXPECT_TRUE(eventually(
        [&] { return log().find("showing Settings") != std::string::npos || !child->wait(0ms).has_value(); },
        2s));
    return child;
  }

  void stop(ChildProcess& child) {
    child.signal(SIGTERM);
    // The wait yields no value when the time runs out, and that also differs from 0, so a hanging
    // program fails here just like a wrong exit code.
    EXPECT_EQ(child.wait(10s), 0);
  }

  TempDir tmp;
};

// Without a desktop the login is left alone: autostart's default waits for the desktop program.
TEST_F(StartupTest, AHeadlessFirstRunWritesPrivateDefaultsAndLogsButLeavesTheLoginAlone) {
  auto child = start_and_settle();
  ASSERT_TRUE(eventually(
      [&] {
        return log_has(
            "showing Settings instead of starting hidden in the tray (first run: true, new version: true, "
            "started by autostart: false, replay folder missing: true, connected: false)");
      },
      10s))
      << log();

  const auto text = log();
  // With no settings file the playback folder is derived from XDG_CONFIG_HOME, hence the path
  // under the temporary config folder.
  EXPECT_NE(text.find("] starting TallyhawkUploader/" + std::string(kVersion) + " (site) - playback dir: " +
                      (tmp / "config" / "Relic Entertainment" / "Dawn of War" / "PLAYBACK").string() +
                      ", api base: https://tallyhawk.gg\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("autostart switched on"), std::string::npos) << text;
  // No token existed, so the one-time sign-out says nothing.
  EXPECT_EQ(text.find("signed out once"), std::string::npos);
  // Without a settings window the way to sign in is the terminal's.
  EXPECT_TRUE(eventually(
      [&] {
        return log_has("no API token configured yet - run \"tallyhawk-uploader --sign-in\" to sign in");
      },
      10s))
      << log();

  // The version is recorded right after the window decision.
  ASSERT_TRUE(eventually(
      [&] { return read_file(data() / "config.toml").find("last_seen_version") != std::string::npos; }, 10s));
  const auto config = read_file(data() / "config.toml");
  // The default was not applied in this run, so it must not be recorded as done.
  EXPECT_EQ(config.find("autostart_default_applied = true\n"), std::string::npos);
  EXPECT_NE(config.find("fresh_signin_applied = true\n"), std::string::npos);
  EXPECT_NE(config.find("last_seen_version = \"" + std::string(kVersion) + "\"\n"), std::string::npos);
  EXPECT_EQ(config.find("api_token"), std::string::npos);
  // The modes are octal: 0700 for the folder and 0600 for each entry in it, so other users can
  // neither list nor read the settings and the log.
  EXPECT_EQ(testing::permissions_of(data()), 0700u);
  for (const auto& entry : std::filesystem::directory_iterator(data()))
    EXPECT_EQ(testing::permissions_of(entry.path()), 0600u) << entry.path();

  EXPECT_FALSE(std::filesystem::exists(autostart_file()));
  stop(*child);
  // Needs no polling: the process has exited, so whatever it logged is already in the file.
  EXPECT_TRUE(log_has("the system asked the app to close (an update, sign-out or shutdown) - quitting"));
}

TEST_F(StartupTest, ASecondInstanceTakesOverFromTheFirst) {
  auto first = start_and_settle();
  // The first copy must be past its window decision before the second starts, so that the lines of
  // the two copies do not mix.
  ASSERT_TRUE(eventually(
      [&] {
        return log_has(
            "showing Settings instead of starting hidden in the tray (first run: true, new version: true, "
            "started by autostart: false, replay folder missing: true, connected: false)");
      },
      10s));
  // Plain start, because the log already holds the first copy's starting line and waiting for that
  // text would prove nothing about the second.
  auto second = start();
  EXPECT_EQ(first->wait(10s), 0);
  ASSERT_TRUE(eventually([&] { return log_has("the previous instance has exited"); }, 10s)) << log();
  const auto text = log();
  const auto asked = text.find("] another uploader is already running - asking it to quit and taking over\n");
  const auto quitting = text.find("] a newer instance has started - quitting so it can take over\n");
  const auto exited = text.find("] the previous instance has exited\n");
  ASSERT_NE(asked, std::string::npos);
  ASSERT_NE(quitting, std::string::npos);
  // Both copies append to one file, so positions in the text give the order of events: the
  // request, then the first copy's decision to quit, then the second noticing that it has gone.
  EXPECT_LT(asked, quitting);
  EXPECT_LT(quitting, exited);
  // The second copy finds the settings the first one saved, so it no longer counts as a first run.
  EXPECT_TRUE(eventually([&] { return log().find("first run: false") != std::string::npos; }, 10s));
  stop(*second);
}

// What an installer runs before it replaces or removes the program: the running copy goes the
// way it goes for a newer copy, and nothing stays running.
TEST_F(StartupTest, CloseRunningEndsTheRunningCopyAndExits) {
  auto first = start_and_settle();
  ASSERT_TRUE(eventually([&] { return log_has("no API token configured yet - run \"tallyhawk-uploader --sign-in\" to sign in"); },
                         10s))
      << log();
  auto closer = start({"--close-running"});
  EXPECT_EQ(closer->wait(10s), 0);
  // A zero wait just looks at the state: the running copy must already be gone when the closer
  // returns, since an installer replaces the files right after.
  EXPECT_EQ(first->wait(0ms), 0) << "the running copy has ended by the time the closer exits";
  EXPECT_TRUE(log_has("a newer instance has started - quitting so it can take over")) << log();
  // Nothing runs: a second call has nobody to ask and succeeds at once.
  auto again = start({"--close-running"});
  EXPECT_EQ(again->wait(10s), 0);
  // The search begins at the quit line, so the first copy's own starting line, which comes
  // earlier, is not counted.
  EXPECT_EQ(log().find("starting TallyhawkUploader", log().find("a newer instance has started")), std::string::npos)
      << "the closer never starts the program itself";
}

TEST_F(StartupTest, AutostartEntryIsRepointedOnlyWhenItNamesAnotherCommand) {
  // The program writes its resolved path into the entry, so the expected text has to be built from
  // the resolved path too.
  const auto exe = std::filesystem::canonical(kUploader).string();
  std::string upper = exe;
  // The cast to unsigned char is required: toupper is undefined for negative values, which a plain
  // char holds for bytes above 127.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string exec;
    bool repointed;
  };
  // Extra spaces around the command do not make it another one, but a missing --autostart does,
  // even with the right path.
  const Case cases[] = {
      {"  \"" + exe + "\"   --autostart", false},
      // Linux paths are case-sensitive: another spelling is another program.
      {"\"" + upper + "\" --autostart", true},
      {"\"" + exe + "\"", true},
      {"\"/opt/old/tallyhawk-uploader\" --autostart", true},
  };
  // A start that is not the first, so the default switch-on does not rewrite the entry.
  testing::write_file(data() / "config.toml",
                      "autostart_default_applied = true\nfresh_signin_applied = true\n");
  for (const auto& c : cases) {
    testing::write_file(autostart_file(), "[Desktop Entry]\nType=Application\nName=X\nExec=" + c.exec + "\n");
    // Each round must be judged by its own log; a repointing line left from an earlier round would
    // make log_has true in a later one.
    std::filesystem::remove(data() / "uploader.log");
    auto child = start_and_settle();
    ASSERT_TRUE(eventually([&] { return log().find("showing Settings") != std::string::npos; }, 10s));
    EXPECT_EQ(log_has("autostart pointed at another copy of the uploader - repointed at this one"),
              c.repointed)
        << c.exec;
    const auto desktop = read_file(autostart_file());
    // A repointed entry gets the standard form with the path in quotes. An entry that already fits
    // keeps its exact text, odd spacing included.
    if (c.repointed) {
      EXPECT_NE(desktop.find("Exec=\"" + exe + "\" --autostart\n"), std::string::npos) << desktop;
    } else {
      EXPECT_NE(desktop.find("Exec=" + c.exec + "\n"), std::string::npos) << desktop;
    }
    stop(*child);
  }
}

TEST_F(StartupTest, QuietStartByAutostartOpensNoWindowAndABrokenConfigIsKeptBeforeItIsReplaced) {
  // The folder has to exist, because a missing replay folder is one of the reasons for opening
  // Settings.
  std::filesystem::create_directories(tmp / "replays");
  // Rules out the other reasons as well: a token is present and the recorded version is the
  // current one, so the file belongs to neither a first run nor an update.
  testing::write_file(data() / "config.toml",
                      "api_token = \"secret-token\"\nplayback_dir = \"" + (tmp / "replays").string() +
                          "\"\nlast_seen_version = \"" + std::string(kVersion) + "\"\nautostart_default_applied = true\n"
                          "fresh_signin_applied = true\n");
  auto quiet = start_and_settle({"--headless", "--autostart"});
  ASSERT_TRUE(eventually(
      [&] {
        return log_has("starting TallyhawkUploader/" + std::string(kVersion) + " (site) - playback dir: " +
                       (tmp / "replays").string() + ", api base: https://tallyhawk.gg");
      },
      10s));
  // The absence of a line cannot be polled for, so the program gets 300 ms after its starting line
  // to write one by mistake.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log().find("showing Settings"), std::string::npos) << log();
  // The token is in use in this run but must not reach the log.
  EXPECT_EQ(log().find("secret-token"), std::string::npos);
  stop(*quiet);

  // A typo must not cost the player the token, site and folder: the file is kept beside before
  // the first save replaces it.
  const std::string broken = "api_token = \"a\"\napi_token = \"b\"\n";
  // TOML does not allow a key to be defined twice, so the whole file fails to parse although each
  // line is well formed.
  testing::write_file(data() / "config.toml", broken);
  auto child = start_and_settle();
  // An unreadable file still counts as an earlier run, so the player is not treated as new.
  ASSERT_TRUE(eventually([&] { return log().find("first run: false") != std::string::npos; }, 10s)) << log();
  ASSERT_TRUE(eventually([&] { return read_file(data() / "config.toml") != broken; }, 10s));
  stop(*child);
  std::vector<std::filesystem::path> kept;
  // The end of the kept file's name is not fixed, so it is found by its prefix; there must be
  // exactly one, holding the old text unchanged.
  for (const auto& entry : std::filesystem::directory_iterator(data()))
    if (entry.path().filename().string().starts_with("config.toml.broken-")) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), broken);
  EXPECT_EQ(testing::permissions_of(kept[0]), 0600u);
  EXPECT_TRUE(log_has("config.toml could not be read - kept it as " + kept[0].filename().string() +
                      " and wrote new settings in its place"))
      << log();
  const auto config = read_file(data() / "config.toml");
  EXPECT_NE(config.find("last_seen_version = \"" + std::string(kVersion) + "\""), std::string::npos);
  // The replacement starts without a token: neither of the two conflicting values is carried over,
  // and both remain in the kept file.
  EXPECT_EQ(config.find("api_token"), std::string::npos);
}

// Settings that stop the start are found before the running copy is asked to leave: otherwise
// nothing runs at all.
TEST_F(StartupTest, ASettingsFileThatStopsTheStartLeavesTheRunningCopyAlone) {
  auto first = start_and_settle();
  // The first copy's own saves at start are over once it recorded the version.
  ASSERT_TRUE(eventually(
      [&] { return read_file(data() / "config.toml").find("last_seen_version") != std::string::npos; }, 10s));
  // The bytes FF and FE cannot occur in UTF-8, so the text check fails whatever surrounds them.
  testing::write_file(data() / "config.toml", "api_token = \"\xff\xfe\"\n");
  auto second = start();
  const auto code = second->wait(10s);
  // Asserted before the value is read: a copy still running after 10 s has no exit code to
  // dereference.
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_TRUE(log().find("is not UTF-8 text") != std::string::npos) << log();
  // The log is shared by both copies, so this shows that the second one gave up before sending any
  // request.
  EXPECT_EQ(log().find("asking it to quit"), std::string::npos);
  // No exit code after another 500 ms means that the first copy is still running.
  EXPECT_FALSE(first->wait(500ms).has_value()) << "the running copy was closed";
  stop(*first);
}

// What an older build or a kill left behind: a data folder open to others, temporary files of
// saves that never finished. Another live process's temporary file is not touched.
TEST_F(StartupTest, StartTightensTheDataFolderAndRemovesTemporaryFilesOfDeadProcesses) {
  std::filesystem::create_directories(data() / "pending");
  std::filesystem::permissions(data(), std::filesystem::perms(0755));
  testing::write_file(data() / "config.toml",
                      "autostart_default_applied = true\nfresh_signin_applied = true\n");
  // Counts down to a process id that is not in use. Signal 0 delivers nothing and just tests for
  // existence; ESRCH alone means there is no such process, while a failure with EPERM means it
  // belongs to another user, so the search goes on.
  pid_t dead = 99999;
  while (::kill(dead, 0) == 0 || errno != ESRCH) --dead;
  // The test's own id belongs to a process that is alive for certain and is not an uploader.
  const auto live = std::to_string(::getpid());
  // Covers the plain name, one with a counter after the process id, and one in a subfolder, so the
  // cleanup has to look into pending as well.
  const std::vector<std::string> leftovers{"state.json.tmp-" + std::to_string(dead),
                                           "config.toml.tmp-" + std::to_string(dead) + "-3",
                                           "pending/temp.rec.tmp-" + std::to_string(dead)};
  for (const auto& name : leftovers) testing::write_file(data() / name, "half");
  testing::write_file(data() / ("config.toml.tmp-" + live), "another copy's save in progress");
  auto child = start_and_settle();
  ASSERT_TRUE(eventually([&] { return log().find("showing Settings") != std::string::npos; }, 10s));
  stop(*child);
  EXPECT_EQ(testing::permissions_of(data()), 0700u);
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(data() / name)) << name;
  EXPECT_TRUE(std::filesystem::exists(data() / ("config.toml.tmp-" + live)));
  // Three matches the leftovers above; the live process's file is not in the count.
  EXPECT_TRUE(log_has("removed 3 temporary files left by an interrupted save")) << log();
}

TEST_F(StartupTest, VersionHelpAndSteamHelperModeTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string output_part;
  };
  // The helper mode is expected to fail here, with exit code 1 and a line containing "ERR " on
  // standard output.
  const Case cases[] = {
      {{"--version"}, 0, "tallyhawk-uploader " + std::string(kVersion) + "\n"},
      {{"--help"}, 0, "--headless"},
      {{"--steam-ticket"}, 1, "ERR "},
  };
  for (const auto& c : cases) {
    auto child = start(c.args);
    // Waiting for the exit comes first, so the output checked next is complete.
    EXPECT_EQ(child->wait(10s), c.code);
    EXPECT_NE(child->stdout_text().find(c.output_part), std::string::npos) << child->stdout_text();
  }
  // One check after the loop covers the three runs, since they share the folders: had any of them
  // created the data folder, it would still be there.
  EXPECT_FALSE(std::filesystem::exists(data()));
}

}  // namespace
}  // namespace tallyhawk
