// What the uploader's main window reads from the site: home, replay lists,
// the ladder, clans, news and tournaments, plus images and browser pages.
#include <httplib.h>
#include <algorithm>
#include <cmath>

#include "site.hpp"
#include "util.hpp"

namespace devsite {

using nlohmann::json;

namespace {

// Page length for replays_list, whose `page` parameter counts from zero: page 2 covers indexes 40
// to 59.
constexpr int kPageSize = 20;

// Strings put into `body` must be valid UTF-8, because dump() with its default error handler
// throws on anything else.
void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Handlers write `return send_error(...)`, so sending the error also ends the handler before it
// touches any state.
void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, json{{"message", message}});
}

std::string race_icon(const std::string& slug) {
  return "/img/races/" + slug + ".png";
}

// `player` is an index into DemoWorld::players and `rating` points into that player's own ratings.
// Rows are therefore good only while the world stays unchanged, which callers ensure by holding
// mutex_.
struct LadderRow {
  int player;
  const RaceRating* rating;
  int position;  // 0: unranked
};

// Players with fewer than five games stay unranked and go to the end.
std::vector<LadderRow> ladder_rows(const DemoWorld& w, const std::string& race) {
  // One row per player and race, not per player: with an empty `race`, somebody rated with three
  // races takes three rows.
  std::vector<LadderRow> rows;
  for (std::size_t i = 0; i < w.players.size(); ++i) {
    for (const auto& rr : w.players[i].ratings) {
      if (race.empty() || rr.race == race) rows.push_back({static_cast<int>(i), &rr, 0});
    }
  }
  auto ranked = [](const LadderRow& r) { return r.rating->wins + r.rating->losses >= 5; };
  // The stable sort leaves equal ratings in player order. The table is rebuilt for each request,
  // so this keeps positions and leaderboard pages the same from one request to the next.
  std::stable_sort(rows.begin(), rows.end(), [&](const LadderRow& a, const LadderRow& b) {
    if (ranked(a) != ranked(b)) return ranked(a);
    return a.rating->rating > b.rating->rating;
  });
  // Ranked rows come first after the sort, so the numbers run 1, 2, 3 without gaps. Ratings 1700
  // with 3 games, 1500 with 10 and 1400 with 5 come out as 1500 (1), 1400 (2), 1700 (0). Equal
  // ratings still get different positions.
  int pos = 0;
  for (auto& r : rows) r.position = ranked(r) ? ++pos : 0;
  return rows;
}

// The table passed in decides what the place means: a one-race table gives the place within that
// race, the table for an empty race the place among all rows. `race` must be a real slug here, as
// an empty one matches no row. 0 means either unranked or not in the table.
int position_of(const std::vector<LadderRow>& rows, int player, const std::string& race) {
  for (const auto& r : rows) {
    if (r.player == player && r.rating->race == race) return r.position;
  }
  return 0;
}

// An empty `race` gives the player's best rating over all races, null means there is none. The
// result points into `p` and relies on the order of its ratings.
const RaceRating* best_rating(const Player& p, const std::string& race) {
  for (const auto& rr : p.ratings) {  // ratings are sorted best first
    if (race.empty() || rr.race == race) return &rr;
  }
  return nullptr;
}

// Falls back to English when the language is missing, then to an empty string, so callers need no
// check of their own.
std::string text_for(const std::map<std::string, std::string>& texts, const std::string& lang) {
  auto it = texts.find(lang);
  if (it == texts.end()) it = texts.find("en");
  return it == texts.end() ? std::string() : it->second;
}

std::string lowered(const std::string& s) {
  return fold_case(s);
}

// A replay is rated by its strongest slot: 1200, unrated and 1450 give 1450. -1 means that no slot
// has a rating, and the filters and the sort in replays_list count on that value.
int replay_rating(const Replay& r) {
  int best = -1;
  for (const auto& team : r.teams) {
    for (const auto& slot : team) {
      if (slot.elo) best = std::max(best, *slot.elo);
    }
  }
  return best;
}

}  // namespace

// With a demo epoch set, the time is the world's own and the real clock plays no part. Without one
// it follows the real clock but is never earlier than the world's time, so demo data made at
// world.now does not lie in the future. Reads state_, so the caller holds mutex_.
std::int64_t DevSite::site_now() const {
  return options_.demo_epoch != 0 ? state_.world.now : std::max(state_.world.now, unix_now());
}

// `viewer` may be null, for lists read without a token; youObserved then stays false. The caller
// holds mutex_, and the player, clan and map indexes in the replay must fit the current world.
json DevSite::replay_json(const Replay& r, const Account* viewer) const {
  const DemoWorld& w = state_.world;
  json teams = json::array();
  for (const auto& team : r.teams) {
    json t = json::array();
    for (const auto& slot : team) {
      json p{{"name", slot.name}, {"race", slot.race}};
      // Unknown ratings are sent as null, while a missing hash or clan tag below is left out of
      // the object altogether. Clients have to handle both forms.
      p["elo"] = slot.elo ? json(*slot.elo) : json(nullptr);
      p["eloDelta"] = slot.elo_delta ? json(*slot.elo_delta) : json(nullptr);
      // A negative index means that the slot belongs to no demo player, so there is no profile,
      // avatar or clan to look up.
      if (slot.player >= 0) {
        const Player& pl = w.players[static_cast<std::size_t>(slot.player)];
        if (!pl.hash.empty()) p["hash"] = pl.hash;
        p["avatar"] = pl.avatar;
        if (pl.clan >= 0) p["clanTag"] = w.clans[static_cast<std::size_t>(pl.clan)].tag;
      }
      t.push_back(std::move(p));
    }
    teams.push_back(std::move(t));
  }
  json observers = json::array();
  bool you_observed = false;
  for (int o : r.observers) {
    observers.push_back(w.players[static_cast<std::size_t>(o)].name);
    // An account without a linked player has -1 here and so matches no observer, as observers are
    // valid player indexes.
    if (viewer != nullptr && viewer->player == o) you_observed = true;
  }
  const MapInfo& map = w.maps[static_cast<std::size_t>(r.map)];
  json item{{"id", r.id},
            {"status", r.status},
            {"teams", teams},
            {"observers", observers},
            {"mapName", map.name},
            {"mapImage", "/img/maps/" + map.raw + ".png"},
            {"durationSeconds", r.duration_seconds},
            {"youObserved", you_observed},
            {"downloads", r.downloads},
            {"playedAt", iso_time(r.played_at)},
            {"uploadedAt", iso_time(r.uploaded_at)}};
  // The three rules are independent: id 21 lacks mapImage and playedAt but keeps downloads, while
  // id 57 lacks all three.
  if (state_.demo.replays == "sparse") {
    // Fixed by id, so a test knows which item lacks what on every page and on Home.
    if (r.id % 3 == 0) item.erase("mapImage");
    if (r.id % 4 == 1) item.erase("playedAt");
    if (r.id % 5 == 2) item.erase("downloads");
  }
  return item;
}

// The pointers lead into world.news, so they may be used only while mutex_ is held and the list is
// unchanged. An unknown switch value counts as the usual amount, capped at what the world holds.
std::vector<const NewsItem*> DevSite::shown_news() const {
  const DemoWorld& w = state_.world;
  std::size_t count = state_.demo.news == "none"   ? 0
                      : state_.demo.news == "many" ? w.news.size()
                                                   : std::min(w.usual_news, w.news.size());
  std::vector<const NewsItem*> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(&w.news[i]);
  return out;
}

json DevSite::news_json(const NewsItem& n, const std::string& lang) const {
  // Unlike text_for there is no second fallback: an item needs a text in the requested language or
  // in English, because the iterator is dereferenced below.
  auto it = n.text.find(lang);
  if (it == n.text.end()) it = n.text.find("en");
  json item{{"id", n.id},
            {"source", n.source},
            {"publishedAt", iso_time(n.published_at)},
            {"title", it->second.first},
            {"excerpt", it->second.second}};
  // Compares addresses, not contents, so `n` has to refer to the element inside world.news, as the
  // pointers from shown_news do. A copy of the first item would keep its author.
  bool anonymous = state_.demo.news == "noAuthor" && &n == &state_.world.news.front();
  // The member that carries the author's name depends on the source: `author` for STEAM items,
  // `authorName` for the others.
  if (!anonymous) item[n.source == "STEAM" ? "author" : "authorName"] = n.author;
  return item;
}

json DevSite::home_tournament(const std::string& lang) const {
  const DemoWorld& w = state_.world;
  const std::string& choice = state_.demo.tournament;
  // The nullptr becomes a JSON null, which home passes on as "no tournament". The check for an
  // empty list also protects front() below.
  if (choice == "none" || w.tournaments.empty()) return nullptr;
  // "next": the nearest one still to come. The others move the pinned one, so that
  // the page's day count (its own clock, at or a little after the epoch) reads
  // under way (-1), today (0) or tomorrow (1).
  Tournament shown = w.tournaments.front();
  // `shown` is a copy, so moving its start or dropping its image below changes this answer alone
  // and not what tournaments() reports.
  if (choice == "next" || choice == "noArtwork") {
    const Tournament* next = nullptr;
    // Searches the whole list, so its order does not matter. Of two tournaments with the same
    // start, the earlier in the list wins.
    for (const auto& t : w.tournaments) {
      if (t.starts_at >= site_now() && (next == nullptr || t.starts_at < next->starts_at)) next = &t;
    }
    if (next == nullptr) return nullptr;
    shown = *next;
    if (choice == "noArtwork") shown.has_image = false;
  } else if (choice == "underway") {
    // With w.now at noon on the 10th, this gives midnight at the start of the 9th, one calendar
    // day back.
    shown.starts_at = w.now - 36 * 3600;
  } else if (choice == "today") {
    shown.starts_at = w.now;
  } else if (choice == "tomorrow") {
    // From noon on the 10th this reaches midnight at the start of the 11th, so the page counts one
    // day to go.
    shown.starts_at = w.now + 12 * 3600;
  }
  json t{{"title", text_for(shown.title, lang)},
         {"startsAt", iso_time(shown.starts_at)},
         {"dates", iso_time(shown.starts_at).substr(0, 10)},
         {"url", "/tournaments/" + shown.slug}};
  if (!shown.prize.empty()) t["prize"] = shown.prize;
  if (shown.has_image) t["imagePath"] = "/img/tournaments/" + shown.slug + ".png";
  return t;
}

// The lock is held to the end because `account`, `player`, the replay pointers and the ladder rows
// all point into state_.
void DevSite::home(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const Account* account = account_of(req);
  if (account == nullptr) return send_error(res, 401, "invalid or missing API token");
  // Has to run before the replays are read, so that uploads whose time has come already appear as
  // RANKED in `recent`.
  rank_due_replays();
  const DemoWorld& w = state_.world;
  std::string lang = req.get_param_value("lang");
  std::int64_t now = site_now();

  json me{{"displayName", account->display_name}, {"clanLeader", false}};
  if (!account->avatar.empty()) me["avatar"] = account->avatar;
  // null means the account has a player. Without one, not_on_site selects between the two reasons.
  me["linkProblem"] =
      account->player >= 0 ? json(nullptr) : json(account->not_on_site ? "notOnSite" : "notLinked");
  me["player"] = nullptr;
  const Player* player = nullptr;
  if (account->player >= 0) {
    player = &w.players[static_cast<std::size_t>(account->player)];
    me["player"] = json{{"name", player->name}, {"avatar", player->avatar}, {"hash", player->hash}};
    for (const auto& clan : w.clans) {
      if (clan.leader == account->player) me["clanLeader"] = true;
    }
  }

  std::vector<const Replay*> mine;
  int my_games = 0, matches = 0;
  // One pass collects the account's uploads and both counts. The uploader test stands before the
  // date test because uploads older than a day still belong in `mine`. A game played exactly 86400
  // seconds ago still counts.
  for (const auto& r : w.replays) {
    if (r.uploader == account->id) mine.push_back(&r);
    if (r.played_at < now - 86400) continue;
    ++matches;
    for (const auto& team : r.teams) {
      for (const auto& slot : team) {
        // The check for a linked player is needed: slots without a demo player also hold a
        // negative index and would otherwise match an account whose player is -1.
        if (account->player >= 0 && slot.player == account->player) ++my_games;
      }
    }
  }
  std::sort(mine.begin(), mine.end(),
            [](const Replay* a, const Replay* b) { return a->uploaded_at > b->uploaded_at; });
  json recent = json::array();
  // Ten at most are sent, newest upload first, while myUploads reports the full size of `mine`.
  for (std::size_t i = 0; i < mine.size() && i < 10; ++i) recent.push_back(replay_json(*mine[i], account));

  json news_list = json::array();
  auto shown = shown_news();
  for (std::size_t i = 0; i < shown.size() && i < 4; ++i) news_list.push_back(news_json(*shown[i], lang));
  json tournament = home_tournament(lang);

  json ladder = json::array();
  json overall = nullptr;
  if (player != nullptr) {
    for (const auto& rr : player->ratings) {
      // The table is built for this one race, so the rank is the place within the race.
      // position_of returns 0 for fewer than five games, which is sent as null.
      int rank = position_of(ladder_rows(w, rr.race), account->player, rr.race);
      ladder.push_back(json{{"race", rr.race},
                            {"raceIcon", race_icon(rr.race)},
                            {"rating", rr.rating},
                            {"rank", rank == 0 ? json(nullptr) : json(rank)},
                            {"wins", rr.wins},
                            {"losses", rr.losses},
                            {"history", rr.history}});
    }
    if (!player->ratings.empty()) {
      // In this table a player has a row for each race, so `total` counts ranked rows rather than
      // people. The overall place is that of the row for the player's best race, ratings[0].
      auto all = ladder_rows(w, "");
      int ranked = static_cast<int>(
          std::count_if(all.begin(), all.end(), [](const LadderRow& r) { return r.position > 0; }));
      const std::string& race = player->ratings[0].race;
      // A player whose best race has no place yet has no place overall either.
      if (int position = position_of(all, account->player, race); position > 0)
        overall = json{{"race", race}, {"position", position}, {"total", ranked}};
    }
  }

  send_json(res, 200,
            json{{"me", me},
                 {"myUploads", mine.size()},
                 {"siteReplays", w.replays.size()},
                 {"myGames24h", my_games},
                 {"matches24h", matches},
                 {"appOnline", w.app_online},
                 {"steamOnline", state_.demo.steam_online == "null" ? json(nullptr) : json(w.steam_online)},
                 {"recent", recent},
                 {"news", news_list},
                 {"tournament", tournament},
                 {"ladder", ladder},
                 {"overall", overall}});
}

// Scope "mine" needs a valid token and ignores the filters. Scope "all" is open to anyone:
// `account` may then be null and matters only for youObserved.
void DevSite::replays_list(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  rank_due_replays();
  const DemoWorld& w = state_.world;
  std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "mine";
  if (scope != "mine" && scope != "all") return send_error(res, 400, "scope must be mine or all");
  const Account* account = account_of(req);
  if (scope == "mine" && account == nullptr) return send_error(res, 401, "invalid or missing API token");

  int page = 0;
  try {
    // Negative pages become 0. Text that is no number and numbers too large for an int both make
    // stoi throw, which ends in the 400 below.
    if (req.has_param("page")) page = std::max(0, std::stoi(req.get_param_value("page")));
  } catch (const std::exception&) {
    return send_error(res, 400, "page is not a number");
  }
  // Filters are lenient where `page` is strict: an empty or unreadable value counts as not given
  // instead of failing the request.
  auto int_param = [&](const char* name) -> std::optional<int> {
    if (!req.has_param(name) || req.get_param_value(name).empty()) return std::nullopt;
    try {
      return std::stoi(req.get_param_value(name));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };

  std::vector<const Replay*> found;
  if (scope == "mine") {
    for (const auto& r : w.replays) {
      // `account` cannot be null here, since scope "mine" without a valid token was answered with
      // 401 above.
      if (r.uploader == account->id) found.push_back(&r);
    }
    std::sort(found.begin(), found.end(),
              [](const Replay* a, const Replay* b) { return a->uploaded_at > b->uploaded_at; });
  } else {
    std::string player = lowered(req.get_param_value("player"));
    std::string map = req.get_param_value("map");
    std::vector<std::string> races;
    if (std::string list = req.get_param_value("races"); !list.empty()) {
      httplib::detail::split(list.data(), list.data() + list.size(), ',',
                             [&](const char* b, const char* e) { races.emplace_back(b, e); });
    }
    auto min_elo = int_param("minElo"), max_elo = int_param("maxElo"), team_size = int_param("teamSize");
    // The dates are the viewer's local dates when the page names its time zone.
    std::string zone = req.get_param_value("zone");
    // A negative bound switches its date test off. `from` is inclusive and `to_end` exclusive,
    // hence the different comparisons in the loop.
    std::int64_t from = req.has_param("from") ? zone_midnight(req.get_param_value("from"), zone) : -1;
    std::int64_t to_end = req.has_param("to") ? zone_midnight(req.get_param_value("to"), zone, 1) : -1;
    for (const auto& r : w.replays) {
      if (!map.empty() && w.maps[static_cast<std::size_t>(r.map)].raw != map) continue;
      bool name_hit = player.empty();
      std::vector<std::string> present;
      for (const auto& team : r.teams) {
        for (const auto& slot : team) {
          // Both sides are folded, so the search ignores case, and a part of the name is enough.
          // The loop goes on after a hit because `present` needs the races of all slots.
          if (!name_hit && lowered(slot.name).find(player) != std::string::npos) name_hit = true;
          present.push_back(slot.race);
        }
      }
      if (!name_hit) continue;
      // Each requested race must occur in some slot, on any team. Naming a race twice does not ask
      // for two slots, and an empty list lets every replay through.
      bool races_hit = std::all_of(races.begin(), races.end(), [&](const std::string& race) {
        return std::find(present.begin(), present.end(), race) != present.end();
      });
      if (!races_hit) continue;
      int rating = replay_rating(r);
      if (min_elo && rating < *min_elo) continue;
      // Unrated replays need their own test here, because their -1 would otherwise pass as below
      // any maximum.
      if (max_elo && (rating < 0 || rating > *max_elo)) continue;
      // Size 0 asks for three or more teams. Any other size asks for fewer than three, with the
      // first team of that size: 2 accepts two against two but not three teams of two. A replay
      // must have at least one team for this check.
      if (team_size) {
        bool ffa = r.teams.size() >= 3;
        if (*team_size == 0 ? !ffa : (ffa || r.teams[0].size() != static_cast<std::size_t>(*team_size)))
          continue;
      }
      if (from >= 0 && r.played_at < from) continue;
      if (to_end >= 0 && r.played_at >= to_end) continue;
      found.push_back(&r);
    }
    std::string sort = req.get_param_value("sort");
    // An unknown or empty `sort` means newest game first. Unrated replays go last under "elo"
    // through their -1. Ties keep the world's order, so an item does not jump between pages from
    // one request to the next.
    std::stable_sort(found.begin(), found.end(), [&](const Replay* a, const Replay* b) {
      if (sort == "elo") return replay_rating(*a) > replay_rating(*b);
      if (sort == "downloads") return a->downloads > b->downloads;
      return a->played_at > b->played_at;
    });
  }

  json items = json::array();
  // A page past the end gives an empty list, not an error. With 61 hits, page 2 starts at 40,
  // holds 20 items and has a next page, since 61 is more than 60.
  std::size_t first = static_cast<std::size_t>(page) * kPageSize;
  for (std::size_t i = first; i < found.size() && i < first + kPageSize; ++i)
    items.push_back(replay_json(*found[i], account));
  json body{{"items", items}, {"hasNext", found.size() > first + kPageSize}};
  if (scope == "all") {
    json maps = json::array();
    for (const auto& m : w.maps) maps.push_back(json{{"raw", m.raw}, {"name", m.name}});
    // The range is taken from all replays and not from `found`, so it does not shrink as filters
    // are applied; `total` does follow the filters.
    int lo = 100000, hi = 0;
    for (const auto& r : w.replays) {
      for (const auto& team : r.teams) {
        for (const auto& slot : team) {
          if (slot.elo) {
            lo = std::min(lo, *slot.elo);
            hi = std::max(hi, *slot.elo);
          }
        }
      }
    }
    body["maps"] = maps;
    // Rounded outwards to steps of 50 so that both extremes stay inside: 1234 gives 1200 and 1801
    // gives 1850.
    body["minElo"] = lo / 50 * 50;
    body["maxElo"] = (hi + 49) / 50 * 50;
    body["total"] = found.size();
    if (state_.demo.patch == "named") body["patch"] = w.patch;
  }
  send_json(res, 200, body);
}

void DevSite::leaderboard(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const DemoWorld& w = state_.world;
  std::string mode = req.has_param("mode") ? req.get_param_value("mode") : "1v1";
  // Other modes are not an error: they get an empty table without a next page.
  if (mode != "1v1") return send_json(res, 200, json{{"rows", json::array()}, {"nextCursor", nullptr}});
  int limit = 50;
  std::size_t offset = 0;
  try {
    // Out-of-range limits are pulled in rather than refused: 0 becomes 1 and 500 becomes 200.
    if (req.has_param("limit")) limit = std::clamp(std::stoi(req.get_param_value("limit")), 1, 200);
    if (std::string cursor = req.get_param_value("cursor"); !cursor.empty()) {
      // A cursor is "o" and the offset of the next row, as written at the end of this method:
      // "o50" starts at index 50. The exception lands in the catch below, so a malformed cursor
      // and an unreadable number give the same 400.
      if (cursor.size() < 2 || cursor[0] != 'o') throw std::invalid_argument("cursor");
      offset = std::stoul(cursor.substr(1));
    }
  } catch (const std::exception&) {
    return send_error(res, 400, "bad limit or cursor");
  }
  std::string race = req.get_param_value("race");
  auto rows = ladder_rows(w, race);
  // The test for a non-empty `race` keeps an unset switch from emptying the table of all races.
  if (!race.empty() && race == state_.demo.empty_race) rows.clear();
  if (state_.demo.ladder == "short") {
    // One page: the ten best ranked rows, then every unranked one.
    std::vector<LadderRow> kept;
    for (const auto& r : rows) {
      if (r.position == 0 || r.position <= 10) kept.push_back(r);
    }
    // Positions were assigned by ladder_rows before this filter, so the kept rows still show their
    // true places.
    rows = std::move(kept);
  }
  json out = json::array();
  for (std::size_t i = offset; i < rows.size() && i < offset + static_cast<std::size_t>(limit); ++i) {
    const Player& p = w.players[static_cast<std::size_t>(rows[i].player)];
    json row{{"position", rows[i].position},
             {"alias", p.name},
             {"race", rows[i].rating->race},
             {"rating", rows[i].rating->rating},
             {"wins", rows[i].rating->wins},
             {"losses", rows[i].rating->losses},
             {"lastMatchAt", iso_time(rows[i].rating->last_match)}};
    if (!p.hash.empty()) row["playerHash"] = p.hash;
    // The clan tag is sent even when empty, whereas playerHash is left out for players without a
    // profile.
    row["clanTag"] = p.clan >= 0 ? w.clans[static_cast<std::size_t>(p.clan)].tag : "";
    out.push_back(std::move(row));
  }
  // With 120 rows and a limit of 50, the cursors are "o50", then "o100", then null, because 150 is
  // past the end.
  std::size_t next = offset + static_cast<std::size_t>(limit);
  send_json(res, 200,
            json{{"rows", out},
                 {"nextCursor", next < rows.size() ? json("o" + std::to_string(next)) : json(nullptr)}});
}

void DevSite::ladder_stats(const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  json steam = state_.demo.steam_online == "null" ? json(nullptr) : json(state_.world.steam_online);
  send_json(res, 200, json{{"steamOnline", steam}, {"appUsers", state_.world.app_users}});
}

// `c` must be a valid clan index and the caller holds mutex_. An empty `race` rates each member by
// their best race.
json DevSite::clan_entry(std::size_t c, const std::string& race, bool with_member_details) const {
  const DemoWorld& w = state_.world;
  const Clan& clan = w.clans[c];
  // Built from the whole ladder, so `position` is a member's place among all players and not
  // within the clan.
  auto table = ladder_rows(w, race);
  json rows = json::array();
  int members = 0, rated = 0, best = 0, top50 = 0;
  long sum = 0;
  struct Member {
    int player;
    const RaceRating* rating;
  };
  std::vector<Member> list;
  for (std::size_t i = 0; i < w.players.size(); ++i) {
    if (w.players[i].clan == static_cast<int>(c))
      list.push_back({static_cast<int>(i), best_rating(w.players[i], race)});
  }
  // Rated members come first, best rating on top. The first line also guards the second: two
  // unrated members compare as equal and keep the player order, and no null rating is read.
  std::stable_sort(list.begin(), list.end(), [](const Member& a, const Member& b) {
    if ((a.rating != nullptr) != (b.rating != nullptr)) return a.rating != nullptr;
    return a.rating != nullptr && a.rating->rating > b.rating->rating;
  });
  for (const auto& m : list) {
    const Player& p = w.players[static_cast<std::size_t>(m.player)];
    ++members;
    // Looks up the race of the member's rating and not the parameter, which may be empty.
    int position = m.rating ? position_of(table, m.player, m.rating->race) : 0;
    json row{{"position", position}, {"avatar", p.avatar}, {"name", p.name}};
    row["race"] = m.rating ? json(m.rating->race) : json(nullptr);
    row["rating"] = m.rating ? json(m.rating->rating) : json(nullptr);
    // Unrated members count in `members` alone. The average covers rated ones, including those
    // with too few games for a place: 1500 and 1401 give 1450.5, sent as 1451.
    if (m.rating) {
      ++rated;
      sum += m.rating->rating;
      best = std::max(best, m.rating->rating);
      // Position 0 means unranked and must not pass as a place in the top 50.
      if (position > 0 && position <= 50) ++top50;
    }
    if (with_member_details) {
      // A member without a site profile has no hash member at all, not an empty one.
      if (!p.hash.empty()) row["hash"] = p.hash;
      // A join time of 0 means that none is recorded, so the member is left out instead of showing
      // the start of the Unix epoch.
      if (p.joined_clan != 0) row["joinedAt"] = iso_time(p.joined_clan);
    }
    rows.push_back(std::move(row));
  }
  json head{{"tag", clan.tag}, {"name", clan.name}};
  head["icon"] = clan.icon.empty() ? json(nullptr) : json(clan.icon);
  return json{{"clan", head},
              {"members", members},
              {"rated", rated},
              {"avgElo", rated == 0 ? 0 : static_cast<int>(std::lround(static_cast<double>(sum) / rated))},
              {"bestElo", best},
              {"inTop50", top50},
              {"rows", rows}};
}

void DevSite::clans(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  std::string race = req.get_param_value("race");
  json list = json::array();
  for (std::size_t c = 0; c < state_.world.clans.size(); ++c) list.push_back(clan_entry(c, race, false));
  // Sorts the finished JSON by the average that clan_entry always sets. Clans without a rated
  // member have 0 there, and equal averages keep the world's order.
  std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
    return a["avgElo"].get<int>() > b["avgElo"].get<int>();
  });
  send_json(res, 200, list);
}

json DevSite::my_clan_json(std::size_t c) const {
  json log = json::array();
  for (const auto& e : state_.world.clans[c].log) {
    // The switch hides the generated entries only. Those that my_clan_change adds carry demo =
    // false and stay visible.
    if (e.demo && state_.demo.clan_log == "empty") continue;
    log.push_back(json{{"at", iso_time(e.at)}, {"action", e.action}, {"name", e.name}});
  }
  return json{{"clan", clan_entry(c, "", true)}, {"log", log}};
}

namespace {
// Returns the first clan the player leads, or -1. The test for a negative player keeps an account
// without a linked player from matching a clan whose leader is also negative.
int led_clan(const DemoWorld& w, int player) {
  for (std::size_t c = 0; c < w.clans.size(); ++c) {
    if (player >= 0 && w.clans[c].leader == player) return static_cast<int>(c);
  }
  return -1;
}
}  // namespace

void DevSite::my_clan(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const Account* account = account_of(req);
  if (account == nullptr) return send_error(res, 401, "invalid or missing API token");
  int clan = led_clan(state_.world, account->player);
  if (clan < 0) return send_error(res, 403, "clanmanage.error.not_leader");
  send_json(res, 200, my_clan_json(static_cast<std::size_t>(clan)));
}

// All refusals come before the first write, so a refused request leaves clan and log as they were.
// A successful one answers with the same JSON as my_clan, already updated, so the page needs no
// second request.
void DevSite::my_clan_change(const httplib::Request& req, httplib::Response& res, bool add) {
  std::lock_guard lock(mutex_);
  const Account* account = account_of(req);
  if (account == nullptr) return send_error(res, 401, "invalid or missing API token");
  DemoWorld& w = state_.world;
  int clan = led_clan(w, account->player);
  if (clan < 0) return send_error(res, 403, "clanmanage.error.not_leader");
  std::string hash = req.get_param_value("player");
  Player* target = nullptr;
  int index = -1;
  for (std::size_t i = 0; i < w.players.size(); ++i) {
    // Players without a site profile have an empty hash. Without this test, a request that names
    // no player would pick one of them.
    if (!hash.empty() && w.players[i].hash == hash) {
      target = &w.players[i];
      index = static_cast<int>(i);
    }
  }
  if (target == nullptr) return send_error(res, 404, "account.error.player_not_found");
  Clan& c = w.clans[static_cast<std::size_t>(clan)];
  if (add) {
    if (target->clan >= 0) return send_error(res, 409, "clanmanage.error.already_in_clan");
    target->clan = clan;
    // A removal leaves this time in place; it is not shown, since clan_entry lists current
    // members, and the next join overwrites it.
    target->joined_clan = site_now();
  } else {
    if (target->clan != clan) return send_error(res, 409, "clanmanage.error.not_member");
    // Leadership is stored in the clan, apart from membership, so removing the leader would leave
    // a clan led by somebody outside it.
    if (c.leader == index) return send_error(res, 409, "clanmanage.error.leader_cannot_leave");
    target->clan = -1;
  }
  // Inserted at the front, which keeps the log newest first. The final false marks the entry as
  // not generated.
  c.log.insert(c.log.begin(), ClanLogEntry{site_now(), add ? "ADDED" : "REMOVED", target->name, false});
  send_json(res, 200, my_clan_json(static_cast<std::size_t>(clan)));
}

void DevSite::player_search(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  std::string q = lowered(req.get_param_value("q"));
  json out = json::array();
  // The length is in bytes after folding. Shorter queries get an empty list with status 200
  // instead of an error.
  if (q.size() >= 2) {
    for (const auto& p : state_.world.players) {
      // Players without a hash are passed over because my_clan_change finds its target by hash and
      // could not add them.
      if (p.hash.empty() || lowered(p.name).find(q) == std::string::npos) continue;
      out.push_back(json{{"name", p.name}, {"hash", p.hash}, {"clanless", p.clan < 0}});
      if (out.size() >= 20) break;
    }
  }
  send_json(res, 200, out);
}

void DevSite::news(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  std::string lang = req.get_param_value("lang");
  json out = json::array();
  // Sends all the items that shown_news selects, while home shows no more than the first four of
  // the same list.
  for (const NewsItem* n : shown_news()) out.push_back(news_json(*n, lang));
  send_json(res, 200, out);
}

void DevSite::tournaments(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  std::string lang = req.get_param_value("lang");
  json out = json::array();
  const auto& all = state_.world.tournaments;
  if (state_.demo.tournaments == "none") return send_json(res, 200, out);
  for (const auto& t : all) {
    // A tournament that starts exactly now still reads as open; one that started a second ago
    // reads as finished.
    json post{
        {"pinned", t.pinned},
        {"kicker", t.starts_at < site_now() ? "Finished" : "Registration open"},
        {"title", text_for(t.title, lang)},
        {"tagline", "Hosted on the Tallyhawk development site"},
        {"dates", iso_time(t.starts_at).substr(0, 10)},
        {"format", t.format},
        {"formatNote", "Maps from the ranked pool"},
        {"details", json::array({"Check in 30 minutes before the start.",
                                 "Replays are uploaded automatically.", "<b>x</b> is a name, not markup."})},
        {"url", "/tournaments/" + t.slug},
        {"discord", "https://discord.example/invite/" + t.slug}};
    if (t.has_image) post["imagePath"] = "/img/tournaments/" + t.slug + ".png";
    if (!t.prize.empty()) {
      post["prize"] = t.prize;
      post["prizeNote"] = "split among the top three";
    }
    if (state_.demo.tournaments == "sparse") {
      // The second post has no label line of its own, the third only the bare facts.
      std::size_t index = static_cast<std::size_t>(&t - all.data());
      // `index` comes from the address of `t` inside the vector, so the loop variable has to stay
      // a reference.
      if (index == 1) {
        for (const char* member : {"pinned", "kicker", "tagline"}) post.erase(member);
      } else if (index == 2) {
        for (const char* member : {"tagline", "details", "url", "discord"}) post.erase(member);
      }
    }
    out.push_back(std::move(post));
  }
  send_json(res, 200, out);
}

// Takes no lock because it reads nothing from state_: the picture depends on the request path
// alone, and any path routed here gets an image and never a 404.
void DevSite::image(const httplib::Request& req, httplib::Response& res) {
  res.status = 200;
  res.set_header("Cache-Control", "max-age=3600");
  res.set_content(make_png(req.path), "image/png");
}

void DevSite::browser_page(const httplib::Request& req, httplib::Response& res) {
  static const std::vector<std::pair<std::string, std::string>> kPages = {
      {"/account", "Your account"},
      {"/support", "Support the project"},
      {"/clan/manage", "Manage your clan"},
      {"/players/", "Player profile"},
      {"/news/", "News"},
      {"/replays", "Replays"},
      {"/tournaments/", "Tournament"}};
  std::string title;
  if (req.path == "/") title = "Tallyhawk development site";
  // A prefix with a final slash covers everything below it. One without matches itself or a
  // subpath, so "/replays" and "/replays/7" are found but "/replaysx" is not. The loop does not
  // stop at a hit, so if prefixes ever overlap, the later entry wins.
  for (const auto& [prefix, name] : kPages) {
    if (req.path == prefix || (prefix.back() == '/' && req.path.starts_with(prefix)) ||
        (prefix.back() != '/' && req.path.starts_with(prefix + "/"))) {
      title = name;
    }
  }
  if (title.empty()) return send_error(res, 404, "not found");
  res.status = 200;
  // The target is echoed from the request, so it must go through html_escape or its characters
  // could be read as markup.
  res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                      "</title></head><body><h1>" + html_escape(title) + "</h1><p>" +
                      html_escape(req.target) +
                      "</p><p><small>Tallyhawk development site</small></p></body></html>",
                  "text/html; charset=utf-8");
}

}  // namespace devsite
