#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tallyhawk {

// The whole content of a regular file; none when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The file's last byte is not a line feed: an append cut short by a crash or a power loss.
// False for a missing or empty file.
bool file_ends_mid_line(const std::filesystem::path& path);

}  // namespace tallyhawk
