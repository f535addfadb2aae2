#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tallyhawk::platform {

// Opens an http(s) address in the user's browser; other schemes are refused.
std::expected<void, std::string> open_in_browser(const std::string& url);
// Opens a folder in the user's file manager.
std::expected<void, std::string> open_folder(const std::filesystem::path& folder);

}  // namespace tallyhawk::platform
