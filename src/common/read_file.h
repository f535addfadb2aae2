#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tallyhawk {

// The whole content of a regular file; none when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace tallyhawk
