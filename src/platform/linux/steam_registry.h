#pragma once
// Steam on Linux records in ~/.steam/registry.vdf what it records in the registry on Windows.

#include <optional>
#include <string>
#include <string_view>

#include "platform/steam_install.h"

namespace tallyhawk::platform {

struct SteamRegistry {
  SteamClientState client;
  std::optional<std::string> install_path;
};

// The values under Registry/HKCU/Software/Valve/Steam; nothing known when the text is not a
// complete nested file of quoted keys and values, or does not hold that key.
SteamRegistry parse_steam_registry(std::string_view registry_vdf);

}  // namespace tallyhawk::platform
