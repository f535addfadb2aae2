#pragma once

#include <filesystem>

namespace tallyhawk::platform {

// Whether another program (the game) has the file open for writing right now.
// A missing file is not held.
bool is_held_by_writer(const std::filesystem::path& path);

}  // namespace tallyhawk::platform
