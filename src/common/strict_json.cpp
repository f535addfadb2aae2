/*
 * Tracks the keys of each open object during the library's parse, so that a repeated key turns the
 * result into an error.
 */
#include "common/strict_json.h"

#include <set>
#include <vector>

namespace tallyhawk {

std::expected<nlohmann::json, std::string> parse_json_strict(std::string_view text) {
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) {
      // One set per open object: {"a":{"a":1}} passes, while {"a":1,"a":2} reports `a`.
      seen.emplace_back();
    } else if (event == E::object_end) {
      if (!seen.empty()) seen.pop_back();
    } else if (event == E::key && !seen.empty()) {
      const auto key = parsed.get<std::string>();
      if (!seen.back().insert(key).second && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  try {
    auto json = nlohmann::json::parse(text.begin(), text.end(), callback);
    // Checked after the parse, so a syntax error is reported in preference to a duplicate.
    if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
    return json;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tallyhawk
