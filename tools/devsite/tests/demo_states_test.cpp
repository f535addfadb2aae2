// The states the web app's screens can show, produced on purpose: time zones of
// the replay list's dates, name matching in every script, the demo switches and
// the account states.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <thread>

#include "test_support.hpp"
#include "util.hpp"

namespace devsite::testing {
namespace {

// The fixed time the demo data is built around: 2025-10-09T08:53:20Z. With it, the dates in the
// answers don't depend on the day the tests run.
constexpr std::int64_t kEpoch = 1760000000;

class DemoStatesTest : public SiteTest {
 protected:
  // Replaces the usual start so that the site gets the fixed epoch. Tests that call start() again
  // with other arguments replace this site and don't pass the epoch on.
  void SetUp() override { start({"--demo-epoch", std::to_string(kEpoch)}); }
};

// Turns the site's UTC time text into Unix seconds, or -1 when not all six numbers can be read.
// For example, "2025-10-09T08:53:20Z" gives 1760000000.
std::int64_t parse_iso(const std::string& text) {
  std::tm tm{};
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 6)
    return -1;
  // The tm structure counts years from 1900 and months from 0, so 2025 becomes 125 and October
  // becomes 9.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC; mktime would apply the time zone of the machine running the
  // tests.
  return timegm(&tm);
}

std::vector<std::uint64_t> ids_of(const json& list) {
  std::vector<std::uint64_t> ids;
  for (const auto& item : list["items"]) ids.push_back(item["id"]);
  return ids;
}

TEST_F(DemoStatesTest, ReplayDatesAreLocalDatesOfTheGivenZone) {
  // A game played between 10:00 and 11:00 UTC is on the next day at UTC+14 and on
  // the day before at UTC-11.
  json found;
  // Walks through the pages until one has a suitable game. The assertion in the loop ends the test
  // when there are no more pages, so the search can't go on without end.
  for (int page = 0; found.is_null(); ++page) {
    json body = parse(get("/api/app/replays?scope=all&sort=newest&page=" + std::to_string(page)));
    for (const auto& item : body["items"]) {
      // Characters 11 and 12 of the time text are the hour, after the ten characters of the date
      // and the T.
      std::string played = item["playedAt"];
      if (played.substr(11, 2) == "10") found = item;
    }
    ASSERT_TRUE(body["hasNext"].get<bool>() || !found.is_null()) << "no game between 10:00 and 11:00 UTC";
  }
  std::int64_t played = parse_iso(found["playedAt"]);
  std::uint64_t id = found["id"];
  // The UTC date of the game, moved by whole days. The first ten characters of the ISO text are
  // the date alone.
  auto day = [&](int offset) { return iso_time(played + offset * 86400).substr(0, 10); };

  // A game at 10:30 UTC is at 00:30 on the next day in Kiritimati (UTC+14) and at 23:30 on the day
  // before in Pago Pago (UTC-11). So offset 0 must miss it in both zones, and offsets 1 and -1
  // must find it.
  struct Case {
    std::string zone;
    int day_offset;
    bool listed;
  } cases[] = {
      {"", 0, true},
      {"UTC", 0, true},
      {"Pacific/Kiritimati", 0, false},
      {"Pacific/Kiritimati", 1, true},
      {"Pacific/Pago_Pago", 0, false},
      {"Pacific/Pago_Pago", -1, true},
      {"Mars/Olympus_Mons", 0, true},  // unknown: UTC
      {"../../etc/passwd", 0, true},
      {"America", 0, true},  // a folder of zones, not a zone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone + " " + std::to_string(c.day_offset));
    std::string date = day(c.day_offset);
    // The same date is used for both ends, which covers that one local day, so the end date must
    // count as included.
    std::string path = "/api/app/replays?scope=all&page=0&from=" + date + "&to=" + date +
                       (c.zone.empty() ? "" : "&zone=" + httplib::detail::encode_query_param(c.zone));
    json body = parse(get(path));
    // Only page 0 is read. If the day had more games than a page holds, the game could be on the
    // next page and would wrongly look unlisted.
    ASSERT_LE(body["total"].get<int>(), 20);  // one day fits a page
    auto ids = ids_of(body);
    EXPECT_EQ(std::find(ids.begin(), ids.end(), id) != ids.end(), c.listed);
  }
}

TEST_F(DemoStatesTest, NameSearchIgnoresCaseInEveryScript) {
  // The queries differ from the stored names in case, in both directions, for Cyrillic, Greek and
  // Latin. Lowering only ASCII letters would not match "ГРОМОБОЙ" with "Громобой".
  struct Case {
    std::string query;
    std::string name;
  } cases[] = {
      {"гром", "Громобой"}, {"ГРОМОБОЙ", "Громобой"}, {"λύκος", "Λύκος"},
      {"қыран", "Қыран"},   {"ÖMER", "Ömer"},         {"KESTREL", "Kestrel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string q = httplib::detail::encode_query_param(c.query);
    json players = parse(get("/api/app/players/search?q=" + q));
    bool hit = false;
    // Other players may match as well; it is enough that the expected name is among them, spelt
    // with its own capitals.
    for (const auto& p : players) hit |= p["name"] == c.name;
    EXPECT_TRUE(hit) << players.dump();

    json replays = parse(get("/api/app/replays?scope=all&page=0&player=" + q));
    // With no replays the loop below would check nothing and the test would pass for the wrong
    // reason.
    ASSERT_FALSE(replays["items"].empty());
    for (const auto& item : replays["items"]) {
      // Each listed replay must have the player in some slot of some team, so a filter that lets
      // unrelated games through fails here.
      bool named = false;
      for (const auto& team : item["teams"])
        for (const auto& slot : team)
          named |= slot["name"].get<std::string>().find(c.name) != std::string::npos;
      EXPECT_TRUE(named) << item.dump();
    }
  }
}

// True when the member is there, even with the value null. The cases below rely on this
// difference: some states leave a member out, others send it as null.
bool has(const json& object, const char* member) {
  return object.is_object() && object.contains(member);
}

// False for anything that isn't an array, so a missing list counts as "no match" and doesn't
// throw.
bool any_of(const json& list, const std::function<bool(const json&)>& test) {
  return list.is_array() && std::any_of(list.begin(), list.end(), test);
}

// The page counts days as ceil((start - now) / day) with its own clock, which
// reads the demo epoch or up to an hour after it.
int day_label(const json& tournament) {
  // Measures from the middle of the hour the page's clock may show. A start 20 hours later is 0.83
  // days, rounded up to 1 (tomorrow); one 12 hours earlier is -0.5, which gives 0 (today). A
  // negative label needs a start at least a full day back.
  double days = static_cast<double>(parse_iso(tournament["startsAt"]) - (kEpoch + 1800)) / 86400.0;
  return static_cast<int>(std::ceil(days));
}

TEST_F(DemoStatesTest, EachSwitchProducesItsState) {
  const std::string home = "/api/app/home?lang=en";
  // A set of switches, the request to make and a test of the answer. The test has to be false for
  // the ordinary data and true with the switch, so it should describe just what the switch brings
  // about.
  struct Case {
    json switches;
    std::string path;
    std::function<bool(const json&)> shows;
  } cases[] = {
      {{{"tournament", "underway"}}, home, [](const json& h) { return day_label(h["tournament"]) < 0; }},
      {{{"tournament", "today"}}, home, [](const json& h) { return day_label(h["tournament"]) == 0; }},
      {{{"tournament", "tomorrow"}}, home, [](const json& h) { return day_label(h["tournament"]) == 1; }},
      {{{"tournament", "noArtwork"}},
       home,
       [](const json& h) { return h["tournament"].is_object() && !has(h["tournament"], "imagePath"); }},
      {{{"tournament", "none"}}, home, [](const json& h) { return h["tournament"].is_null(); }},
      {{{"steamOnline", "null"}}, home, [](const json& h) { return h["steamOnline"].is_null(); }},
      {{{"steamOnline", "null"}},
       "/api/app/ladder-stats",
       [](const json& s) { return s["steamOnline"].is_null(); }},
      {{{"news", "none"}}, home, [](const json& h) { return h["news"].empty(); }},
      {{{"news", "none"}}, "/api/mobile/news?lang=en", [](const json& n) { return n.empty(); }},
      {{{"news", "many"}}, "/api/mobile/news?lang=en", [](const json& n) { return n.size() > 20; }},
      {{{"news", "noAuthor"}},
       home,
       [](const json& h) {
         // Both members must be missing from the same news item, since either of them could name
         // an author.
         return any_of(h["news"], [](const json& n) { return !has(n, "author") && !has(n, "authorName"); });
       }},
      {{{"player", "noLadder"}},
       home,
       [](const json& h) {
         return h["me"]["player"].is_object() && h["ladder"].empty() && h["overall"].is_null();
       }},
      {{{"player", "unranked"}},
       home,
       [](const json& h) {
         return h["overall"].is_object() &&
                any_of(h["ladder"], [](const json& r) { return r["rank"].is_null(); });
       }},
      {{{"player", "newcomer"}},
       home,
       [](const json& h) {
         // A newcomer still has a ladder row, unlike the "noLadder" case, but with no games and
         // fewer than two history points, too few to draw a line.
         const json& first = h["ladder"][0];
         return h["overall"].is_null() && first["wins"] == 0 && first["losses"] == 0 &&
                first["history"].size() < 2;
       }},
      {{{"avatar", "none"}}, home, [](const json& h) { return !has(h["me"], "avatar"); }},
      {{{"displayName", "other"}},
       home,
       [](const json& h) {
         return h["me"]["player"].is_object() && h["me"]["displayName"] != h["me"]["player"]["name"];
       }},
      {{{"ladder", "short"}},
       "/api/mobile/leaderboard?mode=1v1&limit=50",
       [](const json& l) {
         // Two kinds of row at position 0 must be present: one with games played and one without
         // any.
         auto games = [](const json& r) { return r["wins"].get<int>() + r["losses"].get<int>(); };
         return l["nextCursor"].is_null() &&
                any_of(l["rows"], [&](const json& r) { return r["position"] == 0 && games(r) > 0; }) &&
                any_of(l["rows"], [&](const json& r) { return r["position"] == 0 && games(r) == 0; });
       }},
      {{{"emptyRace", "ork_race"}},
       "/api/mobile/leaderboard?mode=1v1&limit=50&race=ork_race",
       [](const json& l) { return l["rows"].empty() && l["nextCursor"].is_null(); }},
      {{{"replays", "sparse"}},
       "/api/app/replays?scope=all&page=0",
       [](const json& r) {
         // The gaps may be on different replays: each any_of looks through the list by itself. The
         // middle one also needs uploadedAt, so that a date is left to show.
         return any_of(r["items"], [](const json& i) { return !has(i, "mapImage"); }) &&
                any_of(r["items"],
                       [](const json& i) { return !has(i, "playedAt") && has(i, "uploadedAt"); }) &&
                any_of(r["items"], [](const json& i) { return !has(i, "downloads"); });
       }},
      {{{"patch", "none"}},
       "/api/app/replays?scope=all&page=0",
       [](const json& r) { return has(r, "total") && !has(r, "patch"); }},
      {{{"tournaments", "none"}}, "/api/app/tournaments?lang=en", [](const json& t) { return t.empty(); }},
      {{{"tournaments", "sparse"}},
       "/api/app/tournaments?lang=en",
       [](const json& list) {
         return any_of(list, [](const json& t) { return !has(t, "pinned") && !has(t, "kicker"); }) &&
                any_of(list, [](const json& t) {
                  return !has(t, "tagline") && !has(t, "details") && !has(t, "url") && !has(t, "discord");
                });
       }},
      {{{"clanMembers", "sparse"}},
       "/api/app/my-clan",
       [](const json& c) {
         // The three kinds of gap are told apart by the hash: a member with a hash but a null
         // rating, a member without a hash, and one with a hash but no joining date.
         const json& rows = c["clan"]["rows"];
         return any_of(rows, [](const json& r) { return r["rating"].is_null() && has(r, "hash"); }) &&
                any_of(rows, [](const json& r) { return !has(r, "hash"); }) &&
                any_of(rows, [](const json& r) { return has(r, "hash") && !has(r, "joinedAt"); });
       }},
      {{{"clanLog", "empty"}}, "/api/app/my-clan", [](const json& c) { return c["log"].empty(); }},
      {{{"names", "long"}},
       "/api/app/home?lang=en",
       [](const json& h) {
         // Characters, not bytes: the names mix scripts.
         auto length = [](const json& text) {
           const std::string s = text.get<std::string>();
           // Counts the bytes that start a UTF-8 character. Continuation bytes have the bits 10 at
           // the top, so masking with 0xC0 gives 0x80 and they are skipped; é, stored as C3 A9,
           // counts as one.
           return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
         };
         const json& recent = h["recent"];
         // "No entry has another length" is how this states that all have the right one. That also
         // holds for an empty list, so the list is checked for entries first.
         return length(h["me"]["displayName"]) == 32 && !recent.empty() &&
                !any_of(recent, [&](const json& r) { return length(r["mapName"]) != 40; }) &&
                !any_of(recent, [&](const json& r) {
                  return any_of(r["teams"], [&](const json& team) {
                    return any_of(team, [&](const json& p) { return length(p["name"]) != 32; });
                  });
                });
       }},
  };
  for (const auto& c : cases) {
    // The trace names the switch and the path, because several cases share a switch or a path.
    SCOPED_TRACE(c.switches.dump() + " " + c.path);
    // Not there in the ordinary demo data, there with the switch.
    EXPECT_FALSE(c.shows(parse(get(c.path, kToken))));
    control("demo", c.switches);
    json body = parse(get(c.path, kToken));
    // The answer is cut to 2000 bytes in the failure message, as a whole page of data would bury
    // the result.
    EXPECT_TRUE(c.shows(body)) << body.dump().substr(0, 2000);
    // Puts the ordinary data back, which the next case needs for its check that the state isn't
    // there without the switch.
    control("reset");
  }
}

TEST_F(DemoStatesTest, SwitchesFromTheCommandLineSurviveAReset) {
  // A switch can be given several times on the command line, once for each setting.
  start({"--demo", "news=none", "--demo", "player=noLadder"});
  control("reset");
  EXPECT_TRUE(parse(get("/api/mobile/news?lang=en")).empty());
  EXPECT_TRUE(parse(get("/api/app/home?lang=en", kToken))["ladder"].empty());
  json demo = parse(control_client().Get("/__control/demo"));
  EXPECT_EQ(demo["switches"]["news"], "none");
  // A switch that wasn't named keeps its default, so the command line adds to the defaults and
  // doesn't replace the whole set.
  EXPECT_EQ(demo["switches"]["tournament"], "next");
}

TEST_F(DemoStatesTest, AccountStatesFromTheCommandLine) {
  // Checking the replay status and uploading can differ: a paused account still gets 200 for the
  // status while its upload is put off with 429. A rejected token gets 401 for both.
  struct Case {
    std::string state;
    int status;                // GET /api/replays/status
    int upload;                // POST /api/replays
    std::string link_problem;  // home's me.linkProblem; empty: null
  } cases[] = {
      {"linked", 200, 200, ""}, {"notlinked", 409, 409, "notLinked"}, {"notonsite", 409, 409, "notOnSite"},
      {"paused", 200, 429, ""}, {"rejected", 401, 401, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // Each case starts a new site, because the state is set by a command-line argument. The same
    // replay content can therefore be uploaded each time.
    start({"--account-state", c.state});
    EXPECT_EQ(get("/api/replays/status", kToken)->status, c.status);
    auto up = upload(kToken, replay_content(3000, 7));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->status, c.upload);
    if (c.upload == 429) {
      // The waiting time is in seconds, so this is one hour.
      EXPECT_EQ(up->get_header_value("Retry-After"), "3600");
    }
    auto home = get("/api/app/home?lang=en", kToken);
    // With a rejected token the home request is itself refused, so there is no "me" object to look
    // into.
    if (c.state == "rejected") {
      EXPECT_EQ(home->status, 401);
    } else {
      json problem = parse(home)["me"]["linkProblem"];
      // The table's empty text stands for JSON null. An empty string in the answer would not be
      // equal to null and would fail.
      EXPECT_EQ(problem, c.link_problem.empty() ? json(nullptr) : json(c.link_problem));
    }
  }
  // The control interface moves a running site between the states.
  control("account-state", {{"state", "linked"}});
  EXPECT_EQ(get("/api/replays/status", kToken)->status, 200);
  control("account-state", {{"state", "notlinked"}});
  EXPECT_EQ(get("/api/replays/status", kToken)->status, 409);
}

TEST_F(DemoStatesTest, UploadsLeaveProcessingAfterAWhileOrOnRequest) {
  // Looks up a replay in the account's own list and returns its entry, or null when it isn't on
  // the first page. Asking a null value for its status gives null again, so an absent replay
  // matches neither "PROCESSING" nor "RANKED".
  auto status_of = [&](std::uint64_t id) {
    json mine = parse(get("/api/app/replays?scope=mine&page=0", kToken));
    for (const auto& item : mine["items"])
      if (item["id"] == id) return item;
    return json();
  };
  // Long enough that a loaded machine under the sanitizers still asks before it has passed.
  control("demo", {{"rankAfter", "4"}});
  std::uint64_t timed = parse(upload(kToken, replay_content(3000, 11)))["replayId"];
  // Asked right after the upload, well within the four seconds set above.
  EXPECT_EQ(status_of(timed)["status"], "PROCESSING");
  json ranked;
  // Up to 100 rounds with 100 ms of sleep each make at least 10 seconds, comfortably more than the
  // four-second delay. The loop ends as soon as a ranked entry is found.
  for (int i = 0; i < 100 && ranked.is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The entry is kept, not only its status, because the rating fields are checked after the
    // loop.
    if (json item = status_of(timed); item["status"] == "RANKED") ranked = item;
  }
  ASSERT_FALSE(ranked.is_null()) << "still processing after 10 s";
  // The ratings are looked at on one player of each team, so filling in just one side would not be
  // enough.
  EXPECT_TRUE(ranked["teams"][0][0]["elo"].is_number());
  EXPECT_TRUE(ranked["teams"][1][0]["eloDelta"].is_number());

  // From here on time alone must not rank an upload. The new replay uses other content (seed 12
  // instead of 11), so it isn't a repeat of the first one.
  control("demo", {{"rankAfter", "never"}});
  std::uint64_t held = parse(upload(kToken, replay_content(3000, 12)))["replayId"];
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(status_of(held)["status"], "PROCESSING");
  // Ranking on request works even though the switch says "never". The count of 1 shows that
  // exactly the named replay was changed.
  EXPECT_EQ(control("replays/rank", {{"replay", held}})["ranked"], 1);
  EXPECT_EQ(status_of(held)["status"], "RANKED");
}

}  // namespace
}  // namespace devsite::testing
