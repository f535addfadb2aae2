#pragma once
// Paths from the program's UTF-8 texts. A plain std::string becomes a path through the system's
// narrow code page, which on Windows cannot spell most names; char8_t text is taken as UTF-8 on
// every system.

#include <filesystem>
#include <string>
#include <string_view>

namespace tallyhawk {

inline std::filesystem::path utf8_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

}  // namespace tallyhawk
