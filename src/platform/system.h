#pragma once
// Facts about the machine and the running process.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tallyhawk::platform {

// The per-user folder for roaming application settings (XDG config home on Linux).
std::optional<std::filesystem::path> roaming_app_data_dir();
// The per-user folder for local application data (XDG data home on Linux).
std::optional<std::filesystem::path> local_app_data_dir();
// A per-user folder for sockets and locks of the running session, when the system has one.
std::optional<std::filesystem::path> runtime_dir();
// The user's home folder.
std::optional<std::filesystem::path> home_dir();

// Where the game keeps its replays when nothing else is known.
std::filesystem::path default_replay_dir();

std::expected<std::filesystem::path, std::string> executable_path();
std::uint32_t process_id();
// Whether a process with this identifier exists now (of any user).
bool process_alive(std::uint32_t pid);

// The name of the user's interface language setting (a locale name such as "de_DE.UTF-8").
std::string user_locale_name();

struct TimeOfDay {
  int hours = 0, minutes = 0, seconds = 0;
};
// The local time of day of a moment given in seconds since 1970; none when it cannot be converted.
std::optional<TimeOfDay> local_time_of_day(long long unix_seconds);
struct LocalDateTime {
  int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
};
// The local date and time of a moment given in seconds since 1970; none when it cannot be converted.
std::optional<LocalDateTime> local_date_time(long long unix_seconds);

// Ends the process now with `code`, every other thread where it stands: no destructor, exit handler
// or library clean-up runs. Such clean-up can wait forever on a lock that a stopped thread held (the
// C runtime's on Windows flushes a stream that another thread was writing). Flush what must be
// kept before.
[[noreturn]] void end_process(int code);

// Whether this is Windows: only there do the program's texts name the system ("Start with Windows").
bool runs_on_windows();

// Whether a graphical display is available to this process.
bool has_display();

}  // namespace tallyhawk::platform
