/*
 * Checks the site's read endpoints over real HTTP against the server that the SiteTest fixture
 * runs, using its generated demo data. Most tests fetch JSON with get, turn it into a value with
 * parse and then check rules that hold across rows or pages, not fixed content. A few tests also
 * change state, by uploading a replay or editing a clan, and read the result back. Access is
 * checked by repeating a request with a different token or with none.
 */
#include <set>

#include "test_support.hpp"

namespace devsite::testing {
namespace {

class SiteReadsTest : public SiteTest {};

// Walks the pages until hasNext is false. No id may repeat and the number of ids must equal the
// reported total, so a replay that is skipped or shown on two pages makes the test fail.
TEST_F(SiteReadsTest, ReplayPagesCoverTheWholeLibraryOnce) {
  json first = parse(get("/api/app/replays?scope=all&page=0&sort=newest"));
  ASSERT_TRUE(first.is_object());
  int total = first["total"];
  EXPECT_GE(total, 300);
  EXPECT_TRUE(first["patch"].is_string());
  EXPECT_FALSE(first["maps"].empty());
  EXPECT_LT(first["minElo"].get<int>(), first["maxElo"].get<int>());

  std::set<std::uint64_t> ids;
  // Sorts after any time that starts with a year below 9999, so the first replay passes the
  // comparison.
  std::string previous_played = "9999";
  for (int page = 0;; ++page) {
    json body = parse(get("/api/app/replays?scope=all&page=" + std::to_string(page) + "&sort=newest"));
    for (const auto& item : body["items"]) {
      EXPECT_TRUE(ids.insert(item["id"].get<std::uint64_t>()).second) << "replay listed twice";
      std::string played = item["playedAt"];
      EXPECT_LE(played, previous_played);  // ISO times compare as text
      previous_played = played;
    }
    if (!body["hasNext"].get<bool>()) break;
    // Stops the walk if hasNext never turns false.
    ASSERT_LT(page, 200);
  }
  EXPECT_EQ(static_cast<int>(ids.size()), total);
}

// Pairs each query with a predicate that every returned item must satisfy. teamSize counts players
// per team, except that 0 selects games with three or more teams.
TEST_F(SiteReadsTest, ReplayFiltersHoldForEveryItem) {
  struct Case {
    std::string query;
    std::function<bool(const json&)> holds;
  } cases[] = {
      {"teamSize=1", [](const json& r) { return r["teams"].size() == 2 && r["teams"][0].size() == 1; }},
      {"teamSize=2", [](const json& r) { return r["teams"].size() == 2 && r["teams"][1].size() == 2; }},
      {"teamSize=0", [](const json& r) { return r["teams"].size() >= 3; }},
      {"races=ork_race,eldar_race",
       [](const json& r) {
         // Listing two races asks for games where both appear, on whichever teams, not for games
         // with either one.
         bool ork = false, eldar = false;
         for (const auto& t : r["teams"])
           for (const auto& p : t) {
             ork |= p["race"] == "ork_race";
             eldar |= p["race"] == "eldar_race";
           }
         return ork && eldar;
       }},
      {"map=2p_fallen_city", [](const json& r) { return r["mapName"] == "Fallen City"; }},
      {"minElo=1500&maxElo=1700",
       [](const json& r) {
         // The Elo range applies to the best rated player in the game. Ratings of 1400 and 1650
         // pass because the best is 1650; 1650 and 1750 fail. Players without a numeric rating are
         // passed over, and a game with none stays at -1 and fails.
         int best = -1;
         for (const auto& t : r["teams"])
           for (const auto& p : t)
             if (p["elo"].is_number()) best = std::max(best, p["elo"].get<int>());
         return best >= 1500 && best <= 1700;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    json body = parse(get("/api/app/replays?scope=all&page=0&" + c.query));
    // Without this check an empty page would let the loop below pass having tested nothing.
    ASSERT_FALSE(body["items"].empty());
    EXPECT_LT(body["total"].get<int>(), 640);
    for (const auto& item : body["items"]) EXPECT_TRUE(c.holds(item)) << item.dump();
  }
}

// The personal list answers 401 without a token, and for an account with no uploads it is empty.
// It carries hasNext but no total, unlike scope=all.
TEST_F(SiteReadsTest, MyReplaysNeedTheTokenAndShowUploads) {
  EXPECT_EQ(get("/api/app/replays?scope=mine&page=0")->status, 401);
  json empty = parse(get("/api/app/replays?scope=mine&page=0", kNotOnSiteToken));
  EXPECT_TRUE(empty["items"].empty());
  EXPECT_EQ(empty["hasNext"], false);
  EXPECT_FALSE(empty.contains("total"));

  json up = parse(upload(kToken, replay_content(3000, 1)));
  json mine = parse(get("/api/app/replays?scope=mine&page=0", kToken));
  ASSERT_FALSE(mine["items"].empty());
  EXPECT_EQ(mine["items"][0]["id"], up["replayId"]);  // newest upload first
}

// Follows nextCursor from page to page, starting without a cursor and ending when the server
// returns null.
TEST_F(SiteReadsTest, LadderCursorWalksEveryRowOnce) {
  std::set<std::pair<std::string, std::string>> seen;
  std::string cursor;
  int last_position = 0;
  int pages = 0;
  do {
    std::string path =
        "/api/mobile/leaderboard?mode=1v1&limit=50" + (cursor.empty() ? "" : "&cursor=" + cursor);
    json body = parse(get(path));
    ASSERT_TRUE(body["rows"].is_array());
    for (const auto& row : body["rows"]) {
      // The key is alias plus race, so one alias may be listed once for each race it plays.
      EXPECT_TRUE(seen.insert({row["alias"].get<std::string>(), row["race"].get<std::string>()}).second);
      int position = row["position"];
      // Positions must run without gaps, also across pages because last_position outlives the loop
      // body: after a page ending at 50 the next must be 51. Rows with a position of 0 or less are
      // left out of the sequence.
      if (position > 0) {
        EXPECT_EQ(position, last_position + 1);
      }
      last_position = position > 0 ? position : last_position;
    }
    cursor = body["nextCursor"].is_null() ? "" : body["nextCursor"].get<std::string>();
    // Ends the test if the cursors go round in a circle.
    ASSERT_LT(++pages, 100);
  } while (!cursor.empty());
  EXPECT_GE(seen.size(), 300u);

  json orks = parse(get("/api/mobile/leaderboard?mode=1v1&limit=50&race=ork_race"));
  for (const auto& row : orks["rows"]) EXPECT_EQ(row["race"], "ork_race");
  EXPECT_EQ(get("/api/mobile/leaderboard?cursor=garbage")->status, 400);
}

// The first query decodes to "<b>x". The name must come back with its angle brackets intact,
// neither escaped nor stripped by the API.
TEST_F(SiteReadsTest, DemoDataHasNamesThatMustStayText) {
  // The markup-looking name is found verbatim, and right-to-left names exist.
  json found = parse(get("/api/app/players/search?q=%3Cb%3Ex"));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0]["name"], "<b>x</b>");
  json arabic = parse(get("/api/app/players/search?q=%D8%B5%D9%82%D8%B1"));  // "صقر"
  EXPECT_FALSE(arabic.empty());
  EXPECT_TRUE(parse(get("/api/app/players/search?q=a")).empty());  // one character finds nothing

  json clans = parse(get("/api/app/clans"));
  EXPECT_EQ(clans.size(), 12u);
  json orks = parse(get("/api/app/clans?race=ork_race"));
  for (const auto& clan : orks) {
    for (const auto& row : clan["rows"]) {
      // Rows with a null race may remain in a filtered clan, so only rows with a known race are
      // compared.
      if (!row["race"].is_null()) {
        EXPECT_EQ(row["race"], "ork_race");
      }
    }
  }
}

// Restarts the server with identical arguments and compares raw response bodies, so even a change
// in key order counts as a difference. Both rounds, with and without the demo switches, pass the
// same fixed epoch to every start.
TEST_F(SiteReadsTest, DemoDataIsTheSameForTheSameSeed) {
  std::vector<std::string> paths = {"/api/app/clans",
                                    "/api/mobile/leaderboard?mode=1v1&limit=50",
                                    "/api/app/replays?scope=all&page=3",
                                    "/api/app/home?lang=en",
                                    "/api/app/my-clan",
                                    "/api/app/tournaments?lang=en"};
  std::vector<std::string> switched = {"--demo", "replays=sparse",  "--demo", "clanMembers=sparse",
                                       "--demo", "player=newcomer", "--demo", "tournaments=sparse"};
  for (bool with_switches : {false, true}) {
    SCOPED_TRACE(with_switches ? "with switches" : "ordinary");
    std::vector<std::string> args = {"--demo-epoch", "1760000000"};
    if (with_switches) args.insert(args.end(), switched.begin(), switched.end());
    start(args);
    std::vector<std::string> bodies;
    for (const auto& p : paths) bodies.push_back(get(p, kToken)->body);
    // start stops the running server first, so these bodies come from newly built data and not
    // from state left in memory.
    start(args);
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(get(paths[i], kToken)->body, bodies[i]) << paths[i];
    // The arguments are otherwise unchanged, so a difference in the clans body can come only from
    // the seed.
    args.insert(args.end(), {"--demo-seed", "2"});
    start(args);
    EXPECT_NE(get(paths[0], kToken)->body, bodies[0]);
  }
}

// Compares three callers: an account linked to a player, one whose player is not on the site, and
// a request without a token. The second still gets a home page, with nulls and a linkProblem in
// place of player data.
TEST_F(SiteReadsTest, HomeDescribesTheAccount) {
  json linked = parse(get("/api/app/home?lang=en", kToken));
  EXPECT_TRUE(linked["me"]["player"]["hash"].is_string());
  EXPECT_EQ(linked["me"]["clanLeader"], true);
  EXPECT_GE(linked["ladder"].size(), 2u);
  EXPECT_TRUE(linked["overall"]["position"].is_number());
  EXPECT_FALSE(linked["recent"].empty());
  for (const char* member :
       {"myUploads", "siteReplays", "myGames24h", "matches24h", "appOnline", "steamOnline"}) {
    EXPECT_TRUE(linked[member].is_number()) << member;
  }

  json fresh = parse(get("/api/app/home?lang=en", kNotOnSiteToken));
  EXPECT_TRUE(fresh["me"]["player"].is_null());
  EXPECT_EQ(fresh["me"]["linkProblem"], "notOnSite");
  EXPECT_EQ(fresh["me"]["clanLeader"], false);
  EXPECT_TRUE(fresh["overall"].is_null());
  EXPECT_EQ(get("/api/app/home?lang=en")->status, 401);

  json ru = parse(get("/api/mobile/news?lang=ru"));
  // The item counts must match before the titles are compared, since both lists are meant to hold
  // the same news in two languages.
  json en = parse(get("/api/mobile/news?lang=en"));
  ASSERT_EQ(ru.size(), en.size());
  EXPECT_NE(ru[0]["title"], en[0]["title"]);
  EXPECT_EQ(parse(get("/api/mobile/news?lang=ja"))[0]["title"], en[0]["title"]);  // English fallback
  EXPECT_FALSE(parse(get("/api/app/tournaments?lang=ru")).empty());
}

// Reads the starting roster, then applies the cases in order to one server, so each case builds on
// the changes made before it.
TEST_F(SiteReadsTest, MyClanChangesAndTheirErrorKeys) {
  json clan = parse(get("/api/app/my-clan", kToken));
  ASSERT_TRUE(clan["clan"]["rows"].is_array());
  int members = clan["clan"]["members"];
  // The caller's own hash is needed to pick a member other than the caller; the last such row
  // wins.
  std::string member_hash, leader_hash = parse(get("/api/mobile/auth/me", kToken))["linkedPlayerHash"];
  for (const auto& row : clan["clan"]["rows"])
    if (row["hash"] != leader_hash) member_hash = row["hash"];
  // Any player marked clanless will do; the search only supplies candidates.
  std::string clanless_hash;
  for (const auto& p : parse(get("/api/app/players/search?q=er")))
    if (p["clanless"] == true) clanless_hash = p["hash"];
  ASSERT_FALSE(member_hash.empty());
  ASSERT_FALSE(clanless_hash.empty());

  // With a starting roster of 10, the three refused changes leave 10, the add gives 11 and the
  // remove brings it back to 10. That is why the last row expects members and not members - 1;
  // reordering the rows means recalculating this column.
  struct Case {
    const char* name;
    const char* action;
    std::string player;
    int status;
    std::string message;  // error key, or the log action on success
    int members;          // roster size after the change
  } cases[] = {
      {"unknown player", "add", "ffffffffffffffff", 404, "account.error.player_not_found", members},
      {"already in a clan", "add", member_hash, 409, "clanmanage.error.already_in_clan", members},
      {"not a member", "remove", clanless_hash, 409, "clanmanage.error.not_member", members},
      {"add", "add", clanless_hash, 200, "ADDED", members + 1},
      {"remove", "remove", member_hash, 200, "REMOVED", members},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post_form(std::string("/api/app/my-clan/members/") + c.action, {{"player", c.player}}, kToken);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    json body = parse(res);
    if (c.status != 200) {
      EXPECT_EQ(body["message"], c.message);
    } else {
      // The newest log entry comes first, so index 0 describes the change just made.
      EXPECT_EQ(body["log"][0]["action"], c.message);
    }
    // Reading the clan again also proves that a refused change left the roster alone.
    EXPECT_EQ(parse(get("/api/app/my-clan", kToken))["clan"]["members"], c.members);
  }
  // The token is known but has no linked player, hence 403 and not the 401 given to a request
  // without a token.
  EXPECT_EQ(get("/api/app/my-clan", kUnlinkedToken)->status, 403);
}

TEST_F(SiteReadsTest, ImagesAndBrowserPagesAreServed) {
  auto icon = get("/img/races/ork_race.png");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
  // A PNG file starts with a non-text byte followed by these three letters, so the comparison
  // begins at index 1.
  EXPECT_EQ(icon->body.substr(1, 3), "PNG");
  for (const char* page :
       {"/account", "/support", "/clan/manage", "/players/abc", "/news/300", "/replays?player=x"}) {
    EXPECT_EQ(get(page)->status, 200) << page;
  }
  // An unknown path must still fail, which shows that the pages above are not answered by a
  // catch-all.
  EXPECT_EQ(get("/no/such/page")->status, 404);
  EXPECT_EQ(get("/api/app/ladder-stats")->status, 200);
}

}  // namespace
}  // namespace devsite::testing
