#pragma once
// The program's one log, `uploader.log` in the data directory.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace tallyhawk {

// Appends "[{unix seconds}] {message}\n" to the log and to standard error, the message's control
// characters escaped (text::escape_controls), so every message is exactly one line, and cut at
// kLogMessageBytes. Never fails.
void log_line(std::string_view message);

// The last 190,000 bytes of the log as text, starting at a line; empty when unreadable.
std::string read_log_tail();

// The clock whose wall time stamps log lines (tests); null restores the system clock.
void set_log_clock(const Clock* clock);

inline constexpr size_t kLogTailBytes = 190'000;
// A longer message is cut there (at a whole character) and says how much was left out.
inline constexpr size_t kLogMessageBytes = 4096;
// Past this size the log is renamed to "uploader.log.1" (replacing an older one) and begins anew.
inline constexpr std::uintmax_t kLogFileBytes = 8u << 20;

}  // namespace tallyhawk
