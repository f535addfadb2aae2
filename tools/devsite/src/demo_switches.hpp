#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace devsite {

// Choices that bend the demo data into the states the web app's screens can
// show: each one is a name with a few fixed values, the first being the
// ordinary demo data. They are set with --demo NAME=VALUE or POST /__control/demo
// and never depend on anything but the seed, the epoch and the value.
struct DemoSwitches {
  std::string tournament = "next";       // Home's tournament
  std::string steam_online = "number";   // home and ladder-stats steamOnline
  std::string news = "default";          // news lists
  std::string tournaments = "default";   // the tournament posts
  std::string player = "ranked";         // the linked demo player's 1v1 ratings
  std::string avatar = "yes";            // the linked account's avatar
  std::string display_name = "player";   // the linked account's display name
  std::string ladder = "full";           // leaderboard length
  std::string empty_race = "none";       // a race whose leaderboard has no rows
  std::string replays = "complete";      // optional members of replay items
  std::string patch = "named";           // patch of the replay list
  std::string rank_after = "never";      // seconds until an upload leaves PROCESSING
  std::string clan_members = "default";  // the linked player's clan roster
  std::string clan_log = "default";      // that clan's roster log
  std::string names = "usual";           // names of players, clans and maps
};

struct SwitchInfo {
  const char* name;
  std::string DemoSwitches::*member;
  // Allowed values, the ordinary one first. Empty: checked by hand (see set_switch).
  std::vector<std::string> values;
};

const std::vector<SwitchInfo>& switch_table();

// Sets one switch; returns an error text for an unknown name or value.
std::optional<std::string> set_switch(DemoSwitches& switches, const std::string& name,
                                      const std::string& value);

// {"name": "value", ...}
nlohmann::json switches_json(const DemoSwitches& switches);
// {"name": ["value", ...], ...}
nlohmann::json switch_choices_json();

// Seconds after the upload at which it is ranked; none for "never".
std::optional<int> rank_after_seconds(const DemoSwitches& switches);

}  // namespace devsite
