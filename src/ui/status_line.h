#pragma once
// The few words that tell the player what the uploader is doing: the tray menu's first line and
// the settings window's account line. Pure functions of what the program knows at that moment.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "i18n/native_strings.h"
#include "platform/system.h"

namespace tallyhawk::ui {

struct StatusInputs {
  std::optional<std::string> token;
  bool token_rejected = false;
  bool token_unlinked = false;
  bool store_installing = false;
  std::optional<std::chrono::milliseconds> hold_remaining;
  bool recording = false;
  bool data_dir_unwritable = false;
  // The replay folder is not set, or is no folder (a library that was not found, a drive gone).
  bool folder_missing = false;
  bool steam_sign_in_running = false;
  // Seconds since 1970 of the newest uploaded entry of the journal.
  std::optional<std::uint64_t> newest_upload;
  // Milliseconds since 1970.
  std::int64_t now_ms = 0;
};

// Converts seconds since 1970 to the local date and time; none when it cannot.
using LocalTime = std::function<std::optional<platform::LocalDateTime>(long long unix_seconds)>;

std::string status_text(const StatusInputs& in, int language, const LocalTime& local);

// The key of the settings window's account line.
i18n::Key account_status_key(const StatusInputs& in);
// The account line with its time filled in.
std::string account_status_text(const StatusInputs& in, int language, const LocalTime& local);

// Local "HH:MM" of the moment a hold ends, "--:--" when it cannot be converted.
std::string hold_end_text(std::int64_t now_ms, std::chrono::milliseconds remaining, const LocalTime& local);

// What the running program knows now: settings, marks, the hold, the game, the journal.
StatusInputs current_status_inputs();
// The system's own conversion.
LocalTime system_local_time();

}  // namespace tallyhawk::ui
