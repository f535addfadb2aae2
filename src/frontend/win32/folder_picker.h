#pragma once
// The system's folder picker, modal on `owner`.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace tallyhawk {

// The folder chosen; none when the player cancelled or the picker could not be shown. It opens on
// `start` when that folder exists.
std::optional<std::filesystem::path> pick_folder(HWND owner, const std::string& title,
                                                 const std::optional<std::filesystem::path>& start);

}  // namespace tallyhawk
