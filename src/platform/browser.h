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
// Opens the folder that holds `item` in the user's file manager, with `item` selected where the
// file manager can do that. May wait for the file manager to start: call it off the interface thread.
std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& item);

}  // namespace tallyhawk::platform
