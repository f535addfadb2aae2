#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace devsite {

inline const std::vector<std::string>& race_slugs() {
  static const std::vector<std::string> kRaces = {
      "space_marine_race", "chaos_marine_race", "ork_race",     "eldar_race",     "guard_race",
      "tau_race",          "necron_race",       "sisters_race", "dark_eldar_race"};
  return kRaces;
}

struct RaceRating {
  std::string race;
  int rating = 0;
  int wins = 0;
  int losses = 0;
  std::int64_t last_match = 0;  // unix seconds
  std::vector<int> history;     // last 30 days, oldest first
};

struct Player {
  std::string name;
  std::string hash;  // empty: a ladder alias without a site profile
  std::string avatar;
  int clan = -1;
  std::int64_t joined_clan = 0;
  std::vector<RaceRating> ratings;  // best first
};

struct ClanLogEntry {
  std::int64_t at = 0;
  std::string action;  // ADDED or REMOVED
  std::string name;
  bool demo = false;  // made with the demo data, not by a roster change
};

struct Clan {
  std::string tag;
  std::string name;
  std::string icon;  // empty: no icon
  int leader = -1;
  std::vector<ClanLogEntry> log;
};

struct ReplaySlot {
  int player = -1;  // index into players, -1: slot without a site profile
  std::string name;
  std::string race;
  std::optional<int> elo;
  std::optional<int> elo_delta;
};

struct MapInfo {
  std::string raw;
  std::string name;
};

struct Replay {
  std::uint64_t id = 0;
  std::uint64_t match_id = 0;
  std::string status;  // RANKED, PROCESSING, CUSTOM, UNREADABLE
  std::vector<std::vector<ReplaySlot>> teams;
  std::vector<int> observers;  // player indexes
  int map = 0;
  int duration_seconds = 0;
  std::int64_t played_at = 0;
  std::int64_t uploaded_at = 0;
  int downloads = 0;
  std::string uploader;  // account id, empty for other uploaders
  std::string file_name;
  std::string sha256;
  std::optional<std::string> bytes;  // kept content; demo replays make theirs on demand
  std::int64_t size = 0;
  bool synthetic = false;     // demo replay: content made by demo_replay_bytes
  std::int64_t ranks_at = 0;  // unix seconds at which a PROCESSING upload turns RANKED; 0: never
};

struct NewsItem {
  std::uint64_t id = 0;
  std::string source;  // STEAM or SITE
  std::string author;
  std::int64_t published_at = 0;
  std::map<std::string, std::pair<std::string, std::string>> text;  // lang -> (title, excerpt)
};

struct Tournament {
  std::string slug;
  std::int64_t starts_at = 0;
  bool pinned = false;
  bool has_image = false;
  std::map<std::string, std::string> title;  // lang -> title
  std::string prize;
  std::string format;
};

struct DemoWorld {
  std::int64_t now = 0;  // anchor of every demo time
  std::vector<Player> players;
  std::vector<Clan> clans;
  std::vector<MapInfo> maps;
  std::vector<Replay> replays;  // ordered by id
  std::vector<NewsItem> news;
  std::vector<Tournament> tournaments;
  // Players who joined the ladder lately: fewer than five games each, the last
  // two none at all (a single history point). Clanless.
  std::vector<int> novices;
  int recruit = -1;            // a site profile that never played 1v1; clanless
  std::size_t usual_news = 0;  // news items shown unless the "news" switch says otherwise
  std::string patch = "1.4.2";
  int steam_online = 0;
  int app_users = 0;
  int app_online = 0;
};

// Player 0 is the profile of the demo account "linked" and leads clan 0.
// Everything added after the first release of the demo data draws from its own
// random stream, so the data that tests already know stays the same for a seed.
DemoWorld make_demo_world(std::uint64_t seed, std::int64_t now);

// Synthetic bytes of a demo replay, the same for the same id every run.
std::string demo_replay_bytes(std::uint64_t id);

}  // namespace devsite
