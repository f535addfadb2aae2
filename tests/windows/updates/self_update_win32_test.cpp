// The site copy's self-update on Windows, where the file of a running program can be renamed but
// neither replaced nor deleted: the running build moves aside as "exe.old", the new one takes its
// name, and the next start removes the old one once it has ended.

#include <gtest/gtest.h>

#include <chrono>

#include "account/signals.h"
#include "platform/windows/wide.h"
#include "shell/config.h"
#include "shell/identity.h"
#include "shell/paths.h"
#include "support/child_process.h"
#include "support/devsite.h"
#include "support/temp_dir.h"
#include "updates/self_update.h"

namespace tallyhawk::updates {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::DevSite;
using testing::eventually;
using testing::read_file;

// Each test runs against its own folder, development site and data directory, all under tmp. The
// order of the members matters: tmp comes first because the others take their paths from it, and
// it is destroyed last, after those that use it.
class WindowsUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(folder);
    // The running build: a small program that stays until it is ended.
    std::filesystem::copy_file(platform::win::utf8_path(HELPER_PATH), exe);
    // The helper and the uploader are different programs, so the tests can tell by a file's bytes
    // which of the two stands under a name.
    old_build = read_file(exe);
    new_build = read_file(platform::win::utf8_path(UPLOADER_PATH));
    Config c = Config::defaults();
    c.api_base_url = site.base_url() + "/";
    c.autostart_default_applied = true;
    c.fresh_signin_applied = true;
    c.last_seen_version = std::string(kVersion);
    std::filesystem::create_directories(tmp / "replays");
    c.playback_dir = tmp / "replays";
    ASSERT_TRUE(c.save().has_value());
  }

  // APPDATA points at the parent of the data directory, so what the child logs ends up where log()
  // reads it.
  std::unique_ptr<ChildProcess> start(const std::filesystem::path& program, std::vector<std::string> args) {
    args.push_back("--headless");
    return std::make_unique<ChildProcess>(program, args, std::map<std::string, std::string>{{"APPDATA", (tmp / "config").string()}},
                                          tmp.path());
  }
  std::string log() const { return read_file(data / "uploader.log"); }
  // A started program has its windows, and so takes a polite request to end, once it watches;
  // only what the log gained since `from` counts.
  bool watching_since(std::size_t from) const {
    const auto text = log();
    return text.size() > from && text.find("] watching ", from) != std::string::npos;
  }

  testing::TempDir tmp;
  DevSite site{DEVSITE_PATH, {"--quiet", "--update-version", "0.3.14", "--update-build", UPLOADER_PATH}, tmp.path()};
  std::filesystem::path data = tmp / "config" / "TallyhawkUploader";
  ScopedDataDir scoped{data};
  // Spaces and an umlaut in the folder's name take the update through paths that plain ASCII names
  // would not test.
  std::filesystem::path folder = tmp.path() / std::filesystem::path(u8"Programme für Spiele");
  std::filesystem::path exe = folder / "tallyhawk-uploader.exe";
  std::string old_build, new_build;
  testing::RecordingSignals signals;
};

TEST_F(WindowsUpdateTest, TheRunningBuildMovesAsideAndTheNextStartRemovesIt) {
  ChildProcess running(exe, {"stay"}, {}, tmp.path());
  // The helper's output shows that it runs, and so that Windows holds its file, before the update
  // begins.
  ASSERT_TRUE(eventually([&] { return running.stdout_text().find("staying") != std::string::npos; }, 20s));

  check_for_update(signals);
  ASSERT_TRUE(update_ready()) << log();
  EXPECT_EQ(read_file(data / "update" / "tallyhawk-uploader-0.3.14.exe"), new_build);
  EXPECT_EQ(site.requests("/downloads/tallyhawk-uploader.exe.sha256").size(), 1u);
  EXPECT_EQ(site.requests("/downloads/tallyhawk-uploader.exe").size(), 1u);
  EXPECT_TRUE(site.requests("/downloads/tallyhawk-uploader-linux-x86_64").empty());

  std::unique_ptr<ChildProcess> after;
  // The log is shared by the builds this test starts; taking its size here keeps earlier lines
  // from passing for the new build's.
  const auto before_install = log().size();
  // The test supplies the start itself, so that it owns the new process and can end it and read
  // its exit code.
  const auto installed = install_update(InstallTarget{
      exe, [&](const std::filesystem::path& program,
               const std::vector<std::string>& args) -> std::expected<void, std::string> {
        after = start(program, args);
        return {};
      }});
  ASSERT_TRUE(installed.has_value()) << installed.error().error << "\n" << log();
  EXPECT_EQ(read_file(exe), new_build);
  EXPECT_EQ(read_file(previous_build_path(exe)), old_build);
  // A wait of zero only asks: no value means that the old process still runs.
  EXPECT_FALSE(running.wait(0ms).has_value()) << "the previous build was ended";

  // The new build starts while the previous one still runs: its file cannot go yet.
  ASSERT_TRUE(after);
  ASSERT_TRUE(eventually([&] { return watching_since(before_install); }, 20s)) << log();
  // The site offers the build as 0.3.14, but the line expected here names the version compiled in,
  // which is kVersion.
  EXPECT_NE(log().find("] started after updating itself to v" + std::string(kVersion) + "\n"), std::string::npos) << log();
  EXPECT_NE(log().find("] could not remove the previous build yet ("), std::string::npos) << log();
  EXPECT_TRUE(std::filesystem::exists(previous_build_path(exe)));
  // The exit code 0 shows that the program closed by itself; ending it by force would give 128 +
  // 15 = 143.
  after->signal(SIGTERM);
  EXPECT_EQ(after->wait(20s), 0) << log();

  // The old build has to be gone before the next start, because its file cannot be deleted while
  // it runs.
  running.signal(SIGKILL);
  running.wait(10s);
  const auto before_next = log().size();
  auto next = start(exe, {});
  ASSERT_TRUE(eventually([&] { return watching_since(before_next); }, 20s)) << log();
  EXPECT_NE(log().find("] removed the previous build left over from an update\n"), std::string::npos) << log();
  EXPECT_FALSE(std::filesystem::exists(previous_build_path(exe)));
  next->signal(SIGTERM);
  EXPECT_EQ(next->wait(20s), 0) << log();
}

TEST_F(WindowsUpdateTest, ANewBuildThatDoesNotStartGivesTheRunningOneItsNameBack) {
  ChildProcess running(exe, {"stay"}, {}, tmp.path());
  ASSERT_TRUE(eventually([&] { return running.stdout_text().find("staying") != std::string::npos; }, 20s));
  check_for_update(signals);
  ASSERT_TRUE(update_ready()) << log();

  // The start is refused only after the new build has taken the name, which the callback checks,
  // so install_update() has to put the old file back.
  const auto installed = install_update(InstallTarget{
      exe, [&](const std::filesystem::path& program,
               const std::vector<std::string>&) -> std::expected<void, std::string> {
        EXPECT_EQ(read_file(program), new_build);
        return std::unexpected(std::string("boom"));
      }});
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().error, "could not start the new build: boom");
  EXPECT_EQ(read_file(exe), old_build);
  EXPECT_FALSE(std::filesystem::exists(previous_build_path(exe)));
  std::vector<std::filesystem::path> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
  // Exact equality also catches a stray file: neither the old build's second name nor a leftover
  // of the new build may remain.
  EXPECT_EQ(left, std::vector<std::filesystem::path>{"tallyhawk-uploader.exe"});
  running.signal(SIGKILL);
  running.wait(10s);
}

}  // namespace
}  // namespace tallyhawk::updates
