#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tallyhawk::platform {

// Opens an http(s) address in the user's browser; other schemes are refused. Addresses may carry
// one-time secrets, so they are handed over in a way other users of the machine cannot read
// wherever the system offers one.
std::expected<void, std::string> open_in_browser(const std::string& url);
// Opens a folder in the user's file manager.
std::expected<void, std::string> open_folder(const std::filesystem::path& folder);

}  // namespace tallyhawk::platform
