// What the Steam client records about itself in the registry.

#include <windows.h>

#include "platform/steam_install.h"
#include "platform/windows/registry.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

const std::string_view kSteamApiLibraryName = "steam_api64.dll";

SteamClientState read_steam_client_state() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam\\ActiveProcess", 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return {};
  SteamClientState state;
  state.known = true;
  state.pid = win::read_dword(key, L"pid").value_or(0);
  state.active_user = win::read_dword(key, L"ActiveUser").value_or(0);
  ::RegCloseKey(key);
  return state;
}

std::optional<std::string> read_steam_install_path() {
  if (auto path = win::read_string(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath"))
    return win::narrow(*path);
  // The installer's record, in the 32-bit view where Steam keeps it.
  if (auto path = win::read_string(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"InstallPath"))
    return win::narrow(*path);
  return std::nullopt;
}

}  // namespace tallyhawk::platform
