#pragma once
// The site copy keeps itself current: once an hour it asks the site which version is published,
// fetches a newer build with its checksum and signature, verifies both and keeps it ready;
// installing it is the player's decision.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/wake_signal.h"

namespace tallyhawk::updates {

// Negative, zero or positive as `a` is older than, the same as or newer than `b`. Parts are
// unsigned decimal numbers (a leading "+" allowed; anything else counts as 0); with one list a
// prefix of the other, the longer is newer.
int compare_versions(std::string_view a, std::string_view b);

// The version names a file in the data directory: only what a version is made of may pass
// (letters, digits, ".", "+", "-"; never ".."; at most 64 characters).
bool usable_in_file_name(std::string_view version);

// The SHA-256 of a checksum file ("{hex} {name}", or the hex alone), in lower case; nothing
// when its first word is not 64 hexadecimal digits.
std::optional<std::string> checksum_in_file(std::string_view text);

// The names of the build, its checksum and its signature under "{site}/downloads/": each system
// has its own build, and a copy must never install another system's.
struct DownloadNames {
  std::string build;
  std::string checksum;
  std::string signature;
};
DownloadNames download_names(bool windows);

struct StagedUpdate {
  std::string version;
  std::filesystem::path path;
  std::string sha256;  // of the bytes that were verified, lower-case hexadecimal
};

// Remembers the site's answer; true when it differs from the one before (or is the first).
bool record_published_version(const std::string& version);
// The published version when it is newer than this build.
std::optional<std::string> update_available();
// A verified build of exactly that version is on disk.
bool update_ready();

// The staged build of `version`, downloaded and verified now unless it already is: whole (the
// site's checksum) and the publisher's (its signature under a key compiled into the program).
std::expected<StagedUpdate, std::string> prepare_update(const std::string& version);

// True, and the key recorded, when `key` was not the last update announced to the player.
bool not_yet_announced(const std::string& key);

// Who puts a new version in place: the program itself with a build from the site, or the system's
// package manager that installed it (then the site is only asked which version is published, so
// that the player hears of it).
enum class UpdateWay { from_site, by_package_manager };

// One hourly round: asks the site, and for a new newer version fetches it (from the site only)
// and posts `update`.
void check_for_update(WakeSignals& signals, UpdateWay way = UpdateWay::from_site);
// The update thread's body; never returns.
[[noreturn]] void run_site_update_check(Clock& clock, WakeSignals& signals,
                                        UpdateWay way = UpdateWay::from_site);

struct InstallFailure {
  bool folder = false;  // the program's folder cannot be written: the site's page is the way
  std::string error;
};
struct InstallTarget {
  std::filesystem::path executable;
  std::function<std::expected<void, std::string>(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args)>
      start;
  // The package manager that owns the program file: it is never replaced from here.
  std::optional<std::string> package_manager;
};
// Puts the staged build in place of `target.executable`, keeping the previous one beside it, and
// starts it with --after-update. Logs "update failed: {error}" on failure. Only the bytes that were
// verified are installed: a staged file that became a link or changed since is refused (and dropped).
std::expected<void, InstallFailure> install_update(const InstallTarget& target);
// The running program.
std::expected<void, InstallFailure> install_update();

// The previous build an install keeps beside the program, and the probe of its folder.
std::filesystem::path previous_build_path(const std::filesystem::path& program);
std::filesystem::path probe_path(const std::filesystem::path& program);

}  // namespace tallyhawk::updates
