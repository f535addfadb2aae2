#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tallyhawk::platform {

// Starts `program` (a path, or a bare name looked up on the PATH) with `args` and does not wait for
// it; it runs on after this process ends.
std::expected<void, std::string> start_program(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

}  // namespace tallyhawk::platform
