/*
 * Builds the in-memory demo world from a seed and a clock value, with no other input, so equal
 * arguments give equal data. make_demo_world runs in one pass: players come first, then clans and
 * replays that refer to them by index, then news, tournaments and a few late players. Nearly all
 * random choices share one generator, so adding, removing or reordering a draw changes everything
 * drawn after it. Replay content comes from a separate generator seeded by the replay id, which
 * lets it be made again later without being stored.
 */
#include "demo_data.hpp"

#include <algorithm>
#include <set>

#include "util.hpp"

namespace devsite {

namespace {

// splitmix64: tiny, fast and the same on every platform, so a seed always
// produces the same world.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // Only the fixed step touches state_; the mixing works on a copy. The nth result therefore
  // depends on nothing but the seed and n.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Needs hi >= lo, since hi = lo - 1 would divide by zero. Takes exactly one draw whatever the
  // bounds: range(0, 8) keeps the remainder modulo 9, giving 0 to 8.
  int range(int lo, int hi) {  // inclusive
    return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // Compares a roll of 1 to 100, so chance(6) holds for rolls 1 to 6, and 0 would never hold. The
  // roll uses up a draw either way.
  bool chance(int percent) { return range(1, 100) <= percent; }
  // Takes one draw per byte and keeps its low eight bits, so hex(8) moves the stream on by eight.
  std::string hex(int bytes) {
    std::string raw;
    for (int i = 0; i < bytes; ++i) raw.push_back(static_cast<char>(next() & 0xFF));
    return hex_encode(raw);
  }

 private:
  std::uint64_t state_;
};

// Names in several scripts, right-to-left ones included, so that the web app's
// text handling is exercised by ordinary data.
const std::vector<std::string> kNameStems = {
    "Kestrel",  "Varn",     "Ironfist", "Sable",    "Gorgutz",  "Taldeer", "Crassus", "Indrick",  "Bale",
    "Toth",     "Eliphas",  "Macha",    "Azariah",  "Caedo",    "Lukas",   "Gabriel", "Isador",   "Moria",
    "Vashti",   "Orlok",    "Громобой", "Кречет",   "Сталевар", "Ярило",   "Бражник", "Волкодав", "Сокол",
    "Ведун",    "Тень",     "Буря",     "صقر",      "النمر",    "فارس",    "قاهر",    "ليث",      "نجم",
    "נשר",      "אריה",     "ברק",      "שחר",      "龙骑士",   "铁拳",    "暗影",    "风暴",     "雷霆",
    "サムライ", "カゲ",     "ハヤテ",   "ミカヅチ", "강철늑대", "불사조",  "검은별",  "바람",     "Λύκος",
    "Αετός",    "Κεραυνός", "Қыран",    "Батыр",    "Жолбарыс", "Ömer",    "Şahin",   "Løve",     "Ørn",
    "Zażółć",   "Müller",   "Ñandú"};

// The empty suffix has to stay first: the player loop gives entry 0 to every stem and the later
// entries to every other stem.
const std::vector<std::string> kSuffixes = {"",    "_x", "77", "-DoW",      " Prime",
                                            "_ru", "II", "99", " the Bold", "_TV"};

// Replays store a position in this list, and the choice of map relies on the order: 0 to 5 are the
// two-player maps, larger ones start at 6.
const std::vector<std::pair<std::string, std::string>> kMaps = {
    {"2p_battle_marshes", "Battle Marshes"},     {"2p_fallen_city", "Fallen City"},
    {"2p_meeting_of_minds", "Meeting of Minds"}, {"2p_outer_reaches", "Outer Reaches"},
    {"2p_quests_triumph", "Quest's Triumph"},    {"2p_titan_fall", "Titan Fall"},
    {"4p_gorhael_crater", "Gorhael Crater"},     {"4p_tiboraxx", "Tiboraxx"},
    {"4p_saints_square", "Saints' Square"},      {"6p_mortis_vale", "Mortis Vale"},
    {"6p_shakuras_temple", "Shakuras Temple"},   {"8p_burial_grounds", "Burial Grounds"}};

// The position here becomes the clan index and also decides its leader and whether it has an icon.
// The entry with markup in its tag and name shows whether a page escapes both.
const std::vector<std::pair<std::string, std::string>> kClans = {
    {"IRON", "Iron Warriors Club"}, {"WAAGH", "Da Big Waaagh"},
    {"ЛЕГ", "Легион Ночи"},         {"ELD", "Craftworld Ulthwé"},
    {"TAU", "Greater Good"},        {"NEC", "Silent Kings"},
    {"SOB", "Order of the Rose"},   {"DE", "Kabal of Whispers"},
    {"صقور", "صقور الصحراء"},       {"龍", "龍之隊"},
    {"<b>", "<i>Markup</i> & Co"},  {"KZ", "Дала Қырандары"}};

}  // namespace

std::string demo_replay_bytes(std::uint64_t id) {
  // Seeded from the id alone, not the world seed, so the content can be rebuilt knowing only the
  // id. Id 1000 gives 7919 * 1000 + 17 = 7919017.
  Rng rng(id * 7919 + 17);
  // The header counts towards the 4096 bytes: for id 1000 it takes 23, leaving 4073 random ones.
  std::string bytes = "DOWDE-DEMO-REPLAY " + std::to_string(id) + "\n";
  while (bytes.size() < 4096) bytes.push_back(static_cast<char>(rng.next() & 0xFF));
  return bytes;
}

DemoWorld make_demo_world(std::uint64_t seed, std::int64_t now) {
  Rng rng(seed);
  DemoWorld w;
  w.now = now;
  w.steam_online = 400 + rng.range(0, 300);
  w.app_users = 1200 + rng.range(0, 400);
  w.app_online = 30 + rng.range(0, 40);
  const auto& races = race_slugs();

  for (const auto& [raw, name] : kMaps) w.maps.push_back({raw, name});

  // Players: every stem with a handful of suffixes, deduplicated, plus the
  // markup-looking name that must always show as text.
  std::set<std::string> taken;
  // Appends one player with ratings and history. The number of draws varies with the name's
  // position and the rolls, so the order of the calls is part of the result.
  auto add_player = [&](const std::string& name) {
    // A repeated name leaves before any draw, so it does not disturb the stream.
    if (!taken.insert(name).second) return;
    Player p;
    p.name = name;
    // The first player always gets a hash, and the short circuit skips its roll. Each later one
    // has a 6 percent chance of staying without.
    if (w.players.empty() || !rng.chance(6)) p.hash = rng.hex(8);
    p.avatar = "/img/avatars/" + std::to_string(w.players.size() % 40) + ".png";
    int race_count = rng.chance(35) ? 2 : 1;
    std::vector<std::string> picked;
    // Redraws until the races differ; a repeat costs an extra draw.
    while (static_cast<int>(picked.size()) < race_count) {
      const std::string& r = races[static_cast<std::size_t>(rng.range(0, 8))];
      if (std::find(picked.begin(), picked.end(), r) == picked.end()) picked.push_back(r);
    }
    for (const auto& r : picked) {
      RaceRating rr;
      rr.race = r;
      rr.rating = 900 + rng.range(0, 1250);
      rr.wins = rng.range(0, 160);
      rr.losses = rng.range(0, 140);
      rr.last_match = now - rng.range(600, 86400 * 40);
      // The walk starts within 60 points of the rating and moves by at most 25 a day. It rarely
      // ends on the rating by itself, so the last of the 30 points is overwritten to make the
      // curve finish at the current value.
      int value = rr.rating - rng.range(-60, 60);
      for (int d = 0; d < 30; ++d) {
        value += rng.range(-25, 25);
        rr.history.push_back(value);
      }
      rr.history.back() = rr.rating;
      p.ratings.push_back(rr);
    }
    std::sort(p.ratings.begin(), p.ratings.end(),
              [](const RaceRating& a, const RaceRating& b) { return a.rating > b.rating; });
    w.players.push_back(std::move(p));
  };
  // Added ahead of the loop to claim index 0, which later code treats as the linked player. The
  // loop meets the same name again at its first step and drops it as taken.
  add_player("Kestrel");
  for (std::size_t s = 0; s < kSuffixes.size(); ++s) {
    for (std::size_t i = 0; i < kNameStems.size(); ++i) {
      // Each later suffix goes to half of the stems, alternating: suffix 1 takes stems 0, 2, 4 and
      // so on, suffix 2 takes 1, 3, 5.
      if (s > 0 && (i + s) % 2 == 0) continue;
      add_player(kNameStems[i] + kSuffixes[s]);
    }
  }
  add_player("<b>x</b>");
  add_player("Ali علي");
  add_player("🔥Blaze🔥");
  // The linked demo player plays two races, so its card can switch between them.
  if (w.players[0].ratings.size() < 2) {
    // Derived from the first rating without any draw, so the stream is the same whether or not
    // this branch runs. Being 120 points lower, the copy can go at the end and the list is still
    // best first.
    RaceRating extra = w.players[0].ratings[0];
    extra.race = extra.race == races[0] ? races[1] : races[0];
    extra.rating -= 120;
    for (int& h : extra.history) h -= 120;
    w.players[0].ratings.push_back(extra);
  }

  // Clans: a dozen, each with a leader and some members; a third of the
  // players stay clanless so the add-member search has candidates.
  for (std::size_t c = 0; c < kClans.size(); ++c) {
    Clan clan;
    clan.tag = kClans[c].first;
    clan.name = kClans[c].second;
    // Clans 3, 7 and 11 get no icon, which covers the empty case.
    if (c % 4 != 3) clan.icon = "/img/clans/" + std::to_string(c) + ".png";
    // A player index: clan 1 is led by player 7, clan 11 by player 77. The player list must be
    // longer than that.
    clan.leader = c == 0 ? 0 : static_cast<int>(c * 7);
    w.clans.push_back(std::move(clan));
  }
  for (std::size_t i = 0; i < w.players.size(); ++i) {
    Player& p = w.players[i];
    // Leadership is looked up first, so a leader always lands in the clan that names it and never
    // in a random one.
    int clan = -1;
    for (std::size_t c = 0; c < w.clans.size(); ++c) {
      if (w.clans[c].leader == static_cast<int>(i)) clan = static_cast<int>(c);
    }
    // Leaders and players without a hash stop at the short circuit and use no draw here.
    if (clan < 0 && !p.hash.empty() && rng.chance(66))
      clan = rng.range(0, static_cast<int>(w.clans.size()) - 1);
    if (clan >= 0) {
      p.clan = clan;
      p.joined_clan = now - rng.range(86400, 86400 * 400);
    }
  }
  for (auto& clan : w.clans) {
    for (int k = 0; k < 4; ++k) {
      // The braces matter: their members are evaluated left to right, which fixes the order of the
      // three draws. The names come from all players but 0 and need not match the roster.
      clan.log.push_back(
          {now - rng.range(3600, 86400 * 60), rng.chance(70) ? "ADDED" : "REMOVED",
           w.players[static_cast<std::size_t>(rng.range(1, static_cast<int>(w.players.size()) - 1))].name,
           true});
    }
    // The times are drawn in no order, so the log is sorted newest first.
    std::sort(clan.log.begin(), clan.log.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
  }

  // Replays: a few hundred over two months, mostly 1v1, with team games and
  // free-for-alls; player 0 is in a good share of them.
  const int replay_count = 640;
  std::uint64_t match_id = 50000;
  for (int n = 0; n < replay_count; ++n) {
    Replay r;
    r.id = 1000 + static_cast<std::uint64_t>(n);
    r.match_id = ++match_id;
    // Rolls 1 to 60 keep the 1v1 default, 61 to 78 make 2v2, 79 to 88 3v3, 89 to 94 4v4. The rest
    // are free-for-alls, held as three or four teams of one.
    int kind = rng.range(1, 100);
    int team_count = 2, team_size = 1;
    if (kind > 60 && kind <= 78)
      team_size = 2;
    else if (kind > 78 && kind <= 88)
      team_size = 3;
    else if (kind > 88 && kind <= 94)
      team_size = 4;
    else if (kind > 94)
      team_count = rng.range(3, 4);
    int st = rng.range(1, 100);
    r.status = st <= 82 ? "RANKED" : st <= 90 ? "CUSTOM" : st <= 96 ? "PROCESSING" : "UNREADABLE";
    bool with_me = rng.chance(14);
    std::set<int> used;
    for (int t = 0; t < team_count; ++t) {
      std::vector<ReplaySlot> team;
      for (int k = 0; k < team_size; ++k) {
        ReplaySlot slot;
        int idx;
        // The only way player 0 gets a place in a team; all other draws start at 1.
        if (with_me && t == 0 && k == 0) {
          idx = 0;
        } else {
          // Retries until the player is new to this match. A match has at most eight slots against
          // hundreds of players, so this ends quickly.
          do idx = rng.range(1, static_cast<int>(w.players.size()) - 1);
          while (used.count(idx) != 0);
        }
        used.insert(idx);
        const Player& p = w.players[static_cast<std::size_t>(idx)];
        if (rng.chance(4)) {
          slot.name = "Guest-" + std::to_string(rng.range(1000, 9999));
          slot.race = races[static_cast<std::size_t>(rng.range(0, 8))];
        } else {
          slot.player = idx;
          slot.name = p.name;
          // Needs at least one rating. Everyone added so far has one, while the recruit without
          // ratings joins only after this loop.
          const RaceRating& rr =
              p.ratings[static_cast<std::size_t>(rng.range(0, static_cast<int>(p.ratings.size()) - 1))];
          slot.race = rr.race;
          // Other statuses leave both elo fields unset rather than zero.
          if (r.status == "RANKED") {
            slot.elo = rr.rating + rng.range(-40, 40);
            slot.elo_delta = rng.range(-24, 24);
          }
        }
        team.push_back(std::move(slot));
      }
      r.teams.push_back(std::move(team));
    }
    if (rng.chance(8)) {
      int obs = rng.range(1, static_cast<int>(w.players.size()) - 1);
      // Someone already drawn for a team is not also made an observer; the list then simply stays
      // shorter. Player 0 can only be appended last, which the uploader check below relies on when
      // it looks at back().
      if (used.count(obs) == 0) r.observers.push_back(obs);
      if (!with_me && rng.chance(25)) r.observers.push_back(0);
    }
    r.map = team_count * team_size <= 2 ? rng.range(0, 5) : rng.range(6, static_cast<int>(w.maps.size()) - 1);
    r.duration_seconds = rng.range(130, 3600);
    // Matches lie 8900 seconds apart and the jitter is at most 3000, so played_at rises with the
    // id. The newest was played at least 8900 seconds ago, and match plus upload delay take at
    // most 4500, so no upload lies in the future.
    r.played_at = now - static_cast<std::int64_t>(replay_count - n) * 8900 - rng.range(0, 3000);
    r.uploaded_at = r.played_at + r.duration_seconds + rng.range(20, 900);
    r.downloads = rng.chance(40) ? 0 : rng.range(1, 250);
    if (with_me || (r.observers.size() > 0 && r.observers.back() == 0)) r.uploader = "linked";
    r.file_name = "replay_" + std::to_string(r.id) + ".rec";
    // Made here only for the hash and size, then dropped; the bytes member stays unset.
    std::string bytes = demo_replay_bytes(r.id);
    r.sha256 = sha256_hex(bytes);
    r.size = static_cast<std::int64_t>(bytes.size());
    r.synthetic = true;
    w.replays.push_back(std::move(r));
  }

  // News and tournaments, in a few languages; others fall back to English.
  const std::vector<std::pair<std::string, std::string>> kNewsTitles = {
      {"Balance patch 1.4.2 is live", "Патч баланса 1.4.2 вышел"},
      {"Season 7 ladder reset", "Сброс рейтинга: седьмой сезон"},
      {"New maps in the ranked pool", "Новые карты в рейтинговом пуле"},
      {"Uploader 0.3.13 released", "Вышел загрузчик 0.3.13"},
      {"Community spotlight: Sisters of Battle", "Сообщество: Сёстры Битвы"},
      {"Server maintenance on Sunday", "Техработы в воскресенье"},
      {"Casters wanted for the winter cup", "Ищем комментаторов на зимний кубок"},
      {"How ratings are computed", "Как считается рейтинг"}};
  for (std::size_t i = 0; i < kNewsTitles.size(); ++i) {
    NewsItem item;
    item.id = 300 + i;
    item.source = i % 3 == 0 ? "STEAM" : "SITE";
    item.author = i % 2 == 0 ? "Relic Entertainment" : "Tallyhawk";
    // One item every three days, the first an hour old and the eighth 21 days and an hour.
    item.published_at = now - static_cast<std::int64_t>(i) * 86400 * 3 - 3600;
    item.text["en"] = {kNewsTitles[i].first, "A short summary of \"" + kNewsTitles[i].first +
                                                 "\" - read the whole post on the site for every detail."};
    item.text["ru"] = {kNewsTitles[i].second,
                       "Кратко: «" + kNewsTitles[i].second + "». Подробности на сайте."};
    item.text["ar"] = {"خبر " + std::to_string(i + 1) + ": " + kNewsTitles[i].first, "ملخص قصير للخبر."};
    item.text["de"] = {"Neuigkeit " + std::to_string(i + 1) + ": " + kNewsTitles[i].first,
                       "Eine kurze Zusammenfassung."};
    w.news.push_back(std::move(item));
  }
  // Must be taken before the digests are appended, so that it counts only the eight items above.
  w.usual_news = w.news.size();
  // More than a page of news for the "many" switch: weekly digests, older than the rest.
  for (std::size_t i = 0; i < 18; ++i) {
    NewsItem item;
    // Continues the numbering without a gap: the size is 8 at first, giving 308 after 307.
    item.id = 300 + w.news.size();
    item.source = i % 4 == 0 ? "STEAM" : "SITE";
    item.author = i % 4 == 0 ? "Relic Entertainment" : "Tallyhawk";
    // Starting 25 days back keeps the whole list newest first. The digest numbers run down with
    // age, from 18 to 1.
    item.published_at = now - 86400 * 25 - static_cast<std::int64_t>(i) * 86400 * 7;
    std::string n = std::to_string(18 - i);
    item.text["en"] = {"Replay digest #" + n, "The week's most downloaded replays, number " + n + "."};
    item.text["ru"] = {"Обзор реплеев №" + n, "Самые скачиваемые реплеи недели, выпуск " + n + "."};
    w.news.push_back(std::move(item));
  }
  const std::vector<std::pair<std::string, int>> kTournaments = {
      {"winter-cup", 36 * 3600}, {"team-clash", 12 * 86400}, {"open-ladder-finals", -86400}};
  for (std::size_t i = 0; i < kTournaments.size(); ++i) {
    Tournament t;
    t.slug = kTournaments[i].first;
    t.starts_at = now + kTournaments[i].second;
    // The three entries differ on purpose-built points: the first is pinned, the second has no
    // image, the third has already started and has an empty prize.
    t.pinned = i == 0;
    t.has_image = i != 1;
    t.title["en"] = i == 0 ? "Winter Cup" : i == 1 ? "Team Clash 2v2" : "Open Ladder Finals";
    t.title["ru"] = i == 0 ? "Зимний кубок" : i == 1 ? "Командная схватка 2x2" : "Финал открытой лиги";
    t.prize = i == 2 ? "" : std::to_string(500 * (i + 1)) + " USD";
    t.format = i == 1 ? "2v2, double elimination" : "1v1, best of three";
    w.tournaments.push_back(std::move(t));
  }

  // The players below are appended after clans and replays are done, so indexes stored earlier
  // stay valid and none of the newcomers appears in a clan or a match.
  Rng late(seed ^ 0x6E6F766963657321ull);
  const std::vector<std::pair<std::string, int>> kNovices = {{"Fledgling", 4}, {"Птенец", 3}, {"Neuling", 2},
                                                             {"新手", 1},      {"Çaylak", 0}, {"Novato", 0}};
  for (std::size_t i = 0; i < kNovices.size(); ++i) {
    Player p;
    p.name = kNovices[i].first;
    p.hash = late.hex(8);
    p.avatar = "/img/avatars/" + std::to_string(w.players.size() % 40) + ".png";
    RaceRating rr;
    rr.race = races[i % 6];
    // Splits the games evenly with the odd one as a win: 3 games give 2 wins and 1 loss, so a
    // rating of 1012; 4 games give 2 and 2, so 1000.
    rr.wins = (kNovices[i].second + 1) / 2;
    rr.losses = kNovices[i].second / 2;
    rr.rating = 1000 + 12 * (rr.wins - rr.losses);
    rr.last_match = now - late.range(600, 86400 * 3);
    // One starting point plus one per game, going up and down in turn: 3 games give 1000, 1012,
    // 1000, 1012. With no games only the start remains, so back() always has an element.
    for (int g = 0; g <= kNovices[i].second; ++g) rr.history.push_back(1000 + 12 * (g % 2));
    rr.history.back() = rr.rating;
    p.ratings.push_back(rr);
    w.novices.push_back(static_cast<int>(w.players.size()));
    w.players.push_back(std::move(p));
  }
  Player recruit;
  recruit.name = "Новобранец";
  recruit.hash = late.hex(8);
  recruit.avatar = "/img/avatars/" + std::to_string(w.players.size() % 40) + ".png";
  // Taken before the push, while the size still equals the index the recruit will get. Its ratings
  // stay empty.
  w.recruit = static_cast<int>(w.players.size());
  w.players.push_back(std::move(recruit));
  return w;
}

}  // namespace devsite
