/*
 * Answers questions about the user's folders, the game's replays, this process, the locale, the
 * clock and the display from environment variables, the password database, /proc and system calls.
 * The config and data folders come from an absolute path in their variable, else from below the
 * home folder, which itself falls back to the password entry. The replay search builds on these
 * and on Steam's library list. Nothing is cached here, so each call reads the environment as it
 * then is.
 */
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

#include "common/read_file.h"
#include "platform/system.h"
#include "steam/steam_library.h"

namespace tallyhawk::platform {

namespace {
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path p(value);
  // The XDG rules ignore relative values.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> under_home(const char* relative) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / relative;
}

// The order is the search order of default_replay_dir. A folder listed here may be missing or
// appear twice: with XDG_DATA_HOME unset, the last entry repeats ~/.local/share/Steam.
std::vector<std::filesystem::path> steam_roots() {
  std::vector<std::filesystem::path> roots;
  if (auto home = home_dir()) {
    roots.push_back(*home / ".steam/steam");
    roots.push_back(*home / ".local/share/Steam");
  }
  if (auto data = local_app_data_dir()) roots.push_back(*data / "Steam");
  return roots;
}
}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  if (const passwd* pw = ::getpwuid(::getuid());
      pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
  return under_home(".config");
}

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  return under_home(".local/share");
}

std::optional<std::filesystem::path> runtime_dir() {
  return absolute_env("XDG_RUNTIME_DIR");
}

std::filesystem::path default_replay_dir() {
  // Under Proton the game keeps its Windows roaming folder inside its compatibility prefix,
  // in whichever Steam library holds the game.
  const std::filesystem::path inside_library = std::filesystem::path("steamapps/compatdata") /
                                               std::string(steam::kAppId) /
                                               "pfx/drive_c/users/steamuser/AppData/Roaming/Relic "
                                               "Entertainment/Dawn of War/PLAYBACK";
  std::error_code ec;
  for (const auto& root : steam_roots()) {
    if (!std::filesystem::is_directory(root, ec)) continue;
    // An unreadable list becomes empty text, so library_folders is still asked with the root
    // itself.
    const auto vdf = read_whole_file(root / "steamapps/libraryfolders.vdf").value_or("");
    for (const auto& library : steam::library_folders(root.string(), vdf)) {
      const auto candidate = std::filesystem::path(library) / inside_library;
      if (std::filesystem::is_directory(candidate, ec)) return candidate;
    }
  }
  // Reached when no library holds the folder: the result may not exist, and is relative to the
  // working directory if even the config folder is unknown.
  const auto roaming = roaming_app_data_dir().value_or(".");
  return roaming / "Relic Entertainment" / "Dawn of War" / "PLAYBACK";
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return p;
}

void end_process(int code) {
  ::_exit(code);
}

std::uint32_t process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

bool process_alive(std::uint32_t pid) {
  // kill reads 0 and negative numbers as process groups, so 0 and values too large for pid_t are
  // turned away first.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  // Signal 0 delivers nothing and only checks; EPERM means the process exists but may not be
  // signalled by this user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string user_locale_name() {
  // LC_ALL overrides LC_MESSAGES, which overrides LANG. An empty variable counts as unset: an
  // empty LC_ALL with only LANG=de_DE.UTF-8 beside it gives de_DE.UTF-8.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

std::optional<TimeOfDay> local_time_of_day(long long unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec};
}

std::optional<LocalDateTime> local_date_time(long long unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  // tm counts years from 1900 and months from 0: 125 and 0 become 2025 and 1.
  return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour,        local.tm_min,     local.tm_sec};
}

bool runs_on_windows() {
  return false;
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace tallyhawk::platform
