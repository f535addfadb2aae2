#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace tallyhawk::platform {

// Bytes straight from the operating system's cryptographic generator, or why there are none.
std::expected<std::string, std::string> system_random_bytes(std::size_t count);

}  // namespace tallyhawk::platform
