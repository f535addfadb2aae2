#pragma once
// The Steam helper: a short run of this program (`--steam-ticket {library}`) that loads the
// game's Steamworks library, prints one line - "TICKET {hex}" or "ERR {message}" - and keeps the
// ticket valid until its standard input ends.

#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"

namespace tallyhawk::account {

inline constexpr int kHelperTicketExit = 0;
inline constexpr int kHelperErrorExit = 1;
inline constexpr int kHelperGuardExit = 3;

// `args` are the arguments after the program's name, starting with "--steam-ticket".
int run_steam_helper(const std::vector<std::string>& args, Clock& clock);

// The text after "ERR ": control characters become spaces, at most 300 characters.
std::string helper_error_text(std::string_view message);

}  // namespace tallyhawk::account
