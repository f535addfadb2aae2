#pragma once
// JSON reading that refuses what a lenient reader would let through silently:
// a member given twice.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tallyhawk {

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text);

}  // namespace tallyhawk
