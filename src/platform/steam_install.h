#pragma once
// What the system says about the Steam client: whether it runs and for whom, where it is
// installed, and the file name of a game's Steamworks library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhawk::platform {

// The file name of a game's Steamworks library on this system (steam_api64.dll on Windows).
extern const std::string_view kSteamApiLibraryName;

struct SteamClientState {
  bool known = false;  // false: Steam is not installed or has never run
  std::uint32_t pid = 0;
  std::uint32_t active_user = 0;
};

// Read afresh on every call; missing or unreadable values count as 0.
SteamClientState read_steam_client_state();
// Steam's install folder as Steam recorded it; none when it recorded none.
std::optional<std::string> read_steam_install_path();

}  // namespace tallyhawk::platform
