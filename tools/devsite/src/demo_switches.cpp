/*
 * Keeps the demo switches in one table that ties each public name to a DemoSwitches member and its
 * allowed values. Setting, listing and describing switches all walk that table, so a new row is
 * enough to make a switch known to all three. Values are stored as text, and only the ranking
 * delay is turned into a number, when it is asked for.
 */
#include "demo_switches.hpp"

#include <algorithm>
#include <charconv>

#include "demo_data.hpp"

namespace devsite {

const std::vector<SwitchInfo>& switch_table() {
  // Built once, on the first call, because the emptyRace choices are put together at run time from
  // the race list with "none" in front.
  static const std::vector<SwitchInfo> kTable = [] {
    std::vector<std::string> races = {"none"};
    races.insert(races.end(), race_slugs().begin(), race_slugs().end());
    return std::vector<SwitchInfo>{
        {"tournament",
         &DemoSwitches::tournament,
         {"next", "underway", "today", "tomorrow", "noArtwork", "none"}},
        {"steamOnline", &DemoSwitches::steam_online, {"number", "null"}},
        {"news", &DemoSwitches::news, {"default", "none", "many", "noAuthor"}},
        {"tournaments", &DemoSwitches::tournaments, {"default", "none", "sparse"}},
        {"player", &DemoSwitches::player, {"ranked", "noLadder", "unranked", "newcomer"}},
        {"avatar", &DemoSwitches::avatar, {"yes", "none"}},
        {"displayName", &DemoSwitches::display_name, {"player", "other"}},
        {"ladder", &DemoSwitches::ladder, {"full", "short"}},
        {"emptyRace", &DemoSwitches::empty_race, races},
        {"replays", &DemoSwitches::replays, {"complete", "sparse"}},
        {"patch", &DemoSwitches::patch, {"named", "none"}},
        {"rankAfter", &DemoSwitches::rank_after, {}},
        {"clanMembers", &DemoSwitches::clan_members, {"default", "sparse"}},
        {"clanLog", &DemoSwitches::clan_log, {"default", "empty"}},
        {"names", &DemoSwitches::names, {"usual", "long"}},
    };
  }();
  return kTable;
}

namespace {
// Accepts a whole number from 0 to 86400 and nothing around it: "90" gives 90, while "90s", an
// empty text, 86401 or an overflowing number give none.
std::optional<int> parse_seconds(const std::string& text) {
  int value = -1;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < 0 || value > 86400)
    return std::nullopt;
  return value;
}
}  // namespace

std::optional<std::string> set_switch(DemoSwitches& switches, const std::string& name,
                                      const std::string& value) {
  for (const auto& info : switch_table()) {
    if (name != info.name) continue;
    // An empty list marks the switch that takes a number instead of fixed choices.
    bool ok = info.values.empty()
                  ? value == "never" || parse_seconds(value).has_value()
                  : std::find(info.values.begin(), info.values.end(), value) != info.values.end();
    if (!ok) return "demo switch " + name + ": value " + value + " is not one of its choices";
    // Reached only after the check, so a refused value leaves the earlier setting in place.
    switches.*info.member = value;
    return std::nullopt;
  }
  return "unknown demo switch " + name;
}

nlohmann::json switches_json(const DemoSwitches& switches) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& info : switch_table()) out[info.name] = switches.*info.member;
  return out;
}

nlohmann::json switch_choices_json() {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& info : switch_table()) {
    // The second entry is a hint for the reader, not a value that can be set. Its range repeats
    // the limit in parse_seconds, so the two must change together.
    out[info.name] = info.values.empty() ? nlohmann::json::array({"never", "SECONDS (0-86400)"})
                                         : nlohmann::json(info.values);
  }
  return out;
}

// A result of 0 is a real delay and differs from none, so callers should test for presence, not
// for zero.
std::optional<int> rank_after_seconds(const DemoSwitches& switches) {
  return switches.rank_after == "never" ? std::nullopt : parse_seconds(switches.rank_after);
}

}  // namespace devsite
