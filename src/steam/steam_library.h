#pragma once
// Reading Steam's own text files (library folder list, app manifests).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyhawk::steam {

inline constexpr std::string_view kAppId = "3556750";

// The (key, value) pairs of the lines that hold exactly two complete quoted tokens.
std::vector<std::pair<std::string, std::string>> quoted_token_pairs(std::string_view text);

// The Steam folder first, then the "path" entries of `libraryfolders_vdf` in file order,
// without duplicates (trailing slashes ignored, ASCII letter case ignored).
std::vector<std::string> library_folders(const std::string& steam_folder,
                                         std::string_view libraryfolders_vdf);

// The value of the first "installdir" line of an app manifest when it is a plain folder name.
std::optional<std::string> manifest_install_dir(std::string_view manifest);

}  // namespace tallyhawk::steam
