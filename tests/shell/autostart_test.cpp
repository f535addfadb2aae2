/*
 * Runs the autostart rules against an in-memory entry and a data directory inside a temporary
 * folder, then judges them by the stored command, the count of writes and the last log line.
 * Table-driven tests reuse one fixture, so each round first clears what the round before left
 * behind. The Linux-only test at the end works on the real desktop entry instead, with
 * XDG_CONFIG_HOME pointed at a temporary folder for its duration.
 */
#include "autostart/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/config.h"
#include "shell/fakes.h"
#include "shell/paths.h"
#include "support/temp_dir.h"

namespace tallyhawk {
namespace {

using testing::FakeAutostartEntry;
using testing::read_file;
using testing::TempDir;

const std::filesystem::path kExe = "/home/player/Games/Tallyhawk Uploader/tallyhawk-uploader";

class AutostartTest : public ::testing::Test {
 protected:
  // Tests that expect silence rely on a missing log file reading as an empty string.
  std::string log() const { return read_file(tmp / "uploader.log"); }
  // Order matters from here down: the scoped directory is built from tmp, and autostart from
  // entry, so each must be declared after what it uses.
  TempDir tmp;
  ScopedDataDir scoped{tmp.path()};
  FakeAutostartEntry entry;
  Autostart autostart{entry, [] { return std::expected<std::filesystem::path, std::string>(kExe); }};
};

TEST_F(AutostartTest, RepointLeavesAnEntryForThisCopyAloneAndRewritesOthers) {
  const std::string other_case = "/home/player/Games/Tallyhawk Uploader/Tallyhawk-Uploader";
  struct Case {
    std::optional<std::string> value;
    bool paths_ignore_case;
    bool rewritten;
  };
  // An absent entry stays absent. Doubled quotes, missing quotes and extra spaces still count as
  // this copy, but the right path without --autostart does not and is rewritten.
  const Case cases[] = {
      {std::nullopt, false, false},
      {"\"" + kExe.string() + "\" --autostart", false, false},
      {"  \"\"" + kExe.string() + "\"\"   --autostart  ", false, false},
      {kExe.string() + " --autostart", false, false},
      {"\"" + kExe.string() + "\"", false, true},
      {"\"/old/place/tallyhawk-uploader\" --autostart", false, true},
      // Where case matters, a path that differs only in case is another program.
      {"\"" + other_case + "\" --autostart", false, true},
      {"\"" + other_case + "\" --autostart", true, false},
      {"  \"/HOME/PLAYER/GAMES/TALLYHAWK UPLOADER/TALLYHAWK-UPLOADER\"   --autostart  ", true, false},
      {"\"/old/place/tallyhawk-uploader\" --autostart", true, true},
  };
  for (const auto& c : cases) {
    // The case rule is fixed at construction, so each row needs its own subject; the entry behind
    // it is shared and reset below.
    Autostart subject{entry, [] { return std::expected<std::filesystem::path, std::string>(kExe); },
                      c.paths_ignore_case};
    entry.command = c.value;
    entry.writes = 0;
    std::filesystem::remove(tmp / "uploader.log");
    subject.repoint_autostart();
    const auto what = c.value.value_or("(none)") + (c.paths_ignore_case ? " ignoring case" : "");
    // Counting writes also catches a needless rewrite with identical text, which comparing the
    // command alone would miss.
    EXPECT_EQ(entry.writes, c.rewritten ? 1 : 0) << what;
    if (c.rewritten) {
      EXPECT_EQ(entry.command, "\"" + kExe.string() + "\" --autostart");
      EXPECT_TRUE(
          log().ends_with("] autostart pointed at another copy of the uploader - repointed at this one\n"));
    } else {
      EXPECT_EQ(log(), "") << what;
    }
  }
}

TEST_F(AutostartTest, RepointFailuresAreLogged) {
  entry.command = "\"/elsewhere\" --autostart";
  // The fake now refuses before it changes anything, and its "access denied" must end up in the
  // log line.
  entry.fail_writes = true;
  autostart.repoint_autostart();
  EXPECT_TRUE(log().ends_with("] could not check the autostart entry: access denied\n"));

  // Writes still fail here, yet the log must say "gone": the error from finding the program's own
  // path is the one reported.
  Autostart no_path(
      entry, [] { return std::expected<std::filesystem::path, std::string>(std::unexpected("gone")); });
  no_path.repoint_autostart();
  EXPECT_TRUE(log().ends_with("] could not check the autostart entry: gone\n"));
}

TEST_F(AutostartTest, DefaultIsAppliedOncePerInstallation) {
  struct Case {
    bool first_run;
    bool already_applied;
    bool fail;
    const char* line;  // null: nothing happens
  };
  // The default is applied on a first run or when it is not yet marked as applied. Row three shows
  // that a first run wins over the mark; only row four, with neither reason, does nothing.
  const Case cases[] = {
      {true, false, false, "autostart switched on by default (first run or first start of 0.3.0)"},
      {false, false, false, "autostart switched on by default (first run or first start of 0.3.0)"},
      {true, true, false, "autostart switched on by default (first run or first start of 0.3.0)"},
      {false, true, false, nullptr},
      {false, false, true, "could not switch autostart on by default: access denied"},
  };
  for (const auto& c : cases) {
    // With the old file gone, a config found afterwards was saved in this round. The defaults hold
    // false for the mark, so reading true below proves that it reached the disk.
    std::filesystem::remove(config_path());
    std::filesystem::remove(tmp / "uploader.log");
    entry.command.reset();
    entry.fail_writes = c.fail;
    Config settings = Config::defaults();
    settings.autostart_default_applied = c.already_applied;
    autostart.apply_autostart_default(c.first_run, settings);
    if (c.line == nullptr) {
      EXPECT_FALSE(entry.command.has_value());
      EXPECT_FALSE(std::filesystem::exists(config_path()));
      continue;
    }
    // The command was reset above, so one is present exactly when the write was allowed to
    // succeed.
    EXPECT_EQ(entry.command.has_value(), !c.fail);
    EXPECT_TRUE(log().ends_with(std::string("] ") + c.line + "\n")) << log();
    // Recorded even after a failed switch-on, so it is tried once only.
    EXPECT_TRUE(Config::load().autostart_default_applied);
  }
}

TEST_F(AutostartTest, StartedByAutostartLooksForTheExactArgument) {
  // The position among the arguments does not matter, but the spelling does: another case or an
  // attached "=1" is no match.
  const std::vector<std::string> with{"--x", "--autostart", "y"}, without{"--Autostart", "--autostart=1"};
  EXPECT_TRUE(started_by_autostart(with));
  EXPECT_FALSE(started_by_autostart(without));
}

#ifndef _WIN32
// The Linux entry; the Windows Run value has its own test beside the Windows platform layer.
TEST(XdgAutostartEntry, WritesADesktopEntryThatReadsBackAsTheCommand) {
  TempDir tmp;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv, which may invalidate the pointer from getenv; afterwards old only tells
  // whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  auto& entry = platform::system_autostart_entry();
  const auto file = tmp / "autostart" / "TallyhawkUploader.desktop";

  EXPECT_FALSE(entry.read_command().has_value());
  // Quotes, a dollar sign, backticks, a percent sign and a backslash all have a special meaning in
  // a desktop entry's Exec line, so this path reads back intact only if writing and reading escape
  // alike.
  const std::filesystem::path odd = "/home/p/My \"Games\" $HOME `x` 100%\\/tallyhawk-uploader";
  ASSERT_TRUE(entry.write(odd, "--autostart").has_value());
  EXPECT_EQ(entry.read_command(), "\"" + odd.string() + "\" --autostart");
  const auto text = read_file(file);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Name=Tallyhawk Uploader\n"), std::string::npos);
  // A single percent sign would start a field code in Exec, so a literal one is stored doubled.
  EXPECT_NE(text.find("100%%"), std::string::npos);

  // The desktop's own "disabled" marks; writing afresh drops them.
  testing::write_file(file, text + "Hidden=true\n");
  EXPECT_TRUE(entry.has_disabled_mark());
  ASSERT_TRUE(entry.write("/usr/bin/tallyhawk-uploader", "--autostart").has_value());
  EXPECT_FALSE(entry.has_disabled_mark());
  EXPECT_EQ(entry.read_command(), "\"/usr/bin/tallyhawk-uploader\" --autostart");
  // Without the program (its package removed) a desktop passes over the entry.
  EXPECT_NE(read_file(file).find("\nTryExec=/usr/bin/tallyhawk-uploader\n"), std::string::npos) << read_file(file);
  // The menu entry's icon, by the name the package installs it under.
  EXPECT_NE(read_file(file).find("\nIcon=gg.tallyhawk.Uploader\n"), std::string::npos) << read_file(file);
  EXPECT_EQ(testing::permissions_of(file), 0600u);

  entry.remove();
  // The second call finds no file and must still return normally.
  entry.remove();
  EXPECT_FALSE(std::filesystem::exists(file));
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}
#endif

}  // namespace
}  // namespace tallyhawk
