#pragma once
// The program's one log, `uploader.log` in the data directory.

#include <string>
#include <string_view>

#include "common/clock.h"

namespace tallyhawk {

// Appends "[{unix seconds}] {message}\n" to the log and to standard error, the message's control
// characters escaped (text::escape_controls), so every message is exactly one line. Never fails.
void log_line(std::string_view message);

// The last 190,000 bytes of the log as text, starting at a line; empty when unreadable.
std::string read_log_tail();

// The clock whose wall time stamps log lines (tests); null restores the system clock.
void set_log_clock(const Clock* clock);

inline constexpr size_t kLogTailBytes = 190'000;

}  // namespace tallyhawk
