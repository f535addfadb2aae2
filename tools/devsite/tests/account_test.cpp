/*
 * Checks how a client gets a token from the site and what that token then opens. A token comes
 * either from pairing, where a browser page must approve a state before it can be claimed, or from
 * a Steam ticket sent as hex text. The tests then pass it to /api/mobile/auth/me, which shows the
 * account behind it. Control requests set up the browser account, the Steam mapping and the report
 * limit before the requests that depend on them.
 */
#include "test_support.hpp"
#include "util.hpp"

namespace devsite::testing {
namespace {

class AccountTest : public SiteTest {};

// Builds the hex form of a fixed prefix followed by the id. The hex has two digits per byte, so
// its length is even; the odd-length case below relies on this when it drops one digit.
std::string ticket_for(const std::string& steam_id) {
  return hex_encode("tallyhawk-test-ticket:" + steam_id);
}

TEST_F(AccountTest, PairingNeedsTheBrowserPageAndGivesOneToken) {
  const std::string state = "0123456789abcdef0123456789abcdef01234567";
  // Claiming before the browser page has been opened must fail; the same state succeeds further
  // down, so the page visit is what makes the difference.
  auto waiting = post_form("/api/app/pairing/claim", {{"state", state}});
  ASSERT_TRUE(waiting);
  EXPECT_NE(waiting->status, 200);

  auto page = get("/account/link-uploader/start?state=" + state);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  auto claimed = post_form("/api/app/pairing/claim", {{"state", state}});
  ASSERT_TRUE(claimed);
  ASSERT_EQ(claimed->status, 200);
  std::string token = parse(claimed)["token"];
  ASSERT_FALSE(token.empty());
  json me = parse(get("/api/mobile/auth/me", token));
  EXPECT_TRUE(me["linkedPlayerHash"].is_string());
  EXPECT_EQ(get("/api/replays/status", token)->status, 200);

  // A state is claimed once; another state is not linked by the first one.
  EXPECT_NE(post_form("/api/app/pairing/claim", {{"state", state}})->status, 200);
  EXPECT_NE(post_form("/api/app/pairing/claim", {{"state", "other"}})->status, 200);
}

TEST_F(AccountTest, PairingLinksTheBrowsersAccount) {
  struct Case {
    std::string browser;  // empty: nobody signed in
    int page_status;
    int claim_status;
    bool has_profile;
  } cases[] = {{"linked", 200, 200, true}, {"unlinked", 200, 200, false}, {"", 401, 404, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser);
    control("browser", {{"account", c.browser}});
    // Each case gets its own state (state-0, state-1, state-2), so the 404 expected with nobody
    // signed in can't be confused with a state an earlier case has used up.
    std::string state = "state-" + std::to_string(n++);
    EXPECT_EQ(get("/account/link-uploader/start?state=" + state)->status, c.page_status);
    auto claimed = post_form("/api/app/pairing/claim", {{"state", state}});
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->status, c.claim_status);
    // A refused claim carries no token, so there is no account to look up.
    if (claimed->status != 200) continue;
    json me = parse(get("/api/mobile/auth/me", parse(claimed)["token"]));
    EXPECT_EQ(me["linkedPlayerHash"].is_string(), c.has_profile);
  }
  // A missing state is a bad request (400), unlike a page nobody is signed in for (401) or a state
  // that was not approved (404).
  EXPECT_EQ(get("/account/link-uploader/start")->status, 400);
  EXPECT_EQ(post_form("/api/app/pairing/claim", {})->status, 400);
}

TEST_F(AccountTest, SteamSignInReadsTheTestTicket) {
  // Maps an extra Steam id to an account before any sign-in; the "mapped by control" case depends
  // on it.
  control("steam", {{"steamId", "76561198999999999"}, {"account", "notonsite"}});
  struct Case {
    const char* name;
    std::string ticket;
    int status;
    const char* account;  // expected display of /me, when signed in
  } cases[] = {
      {"linked account", ticket_for("76561198000000001"), 200, "Kestrel"},
      {"upper-case digits",
       [] {
         std::string t = ticket_for("76561198000000002");
         // toupper is undefined for negative values, hence the cast to unsigned char. Only the
         // letters a to f change; the decoded bytes stay the same, so the ticket must still be
         // accepted.
         for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return t;
       }(),
       200, "Новичок"},
      {"mapped by control", ticket_for("76561198999999999"), 200, "Fresh Recruit"},
      {"unknown steam id", ticket_for("76561198000000099"), 403, nullptr},
      {"not a number", ticket_for("7656x"), 400, nullptr},
      {"other prefix", hex_encode("some-other-ticket:76561198000000001"), 400, nullptr},
      {"odd length", ticket_for("76561198000000001").substr(1), 400, nullptr},
      {"not hex", "zz" + ticket_for("76561198000000001"), 400, nullptr},
      {"empty", "", 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = post_form("/api/app/steam-signin", {{"ticket", c.ticket}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    json body = parse(res);
    // A null account marks a refusal: the answer must explain itself in a message and must not
    // contain a token.
    if (c.account == nullptr) {
      EXPECT_FALSE(body.contains("token"));
      EXPECT_TRUE(body["message"].is_string());
      continue;
    }
    std::string token = body["token"];
    EXPECT_EQ(parse(get("/api/mobile/auth/me", token))["displayName"], c.account);
  }
}

TEST_F(AccountTest, MeAndPingFollowTheToken) {
  struct Case {
    std::string token;
    int status;
    bool hash;
  } cases[] = {{kToken, 200, true},
               {kUnlinkedToken, 200, false},
               {kNotOnSiteToken, 200, false},
               {"wrong", 401, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    auto me = get("/api/mobile/auth/me", c.token);
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(parse(me)["linkedPlayerHash"].is_string(), c.hash);
    }
    // Ping must judge the token exactly as /me does, so both are held to the same status.
    EXPECT_EQ(post_form("/api/app/ping", {}, c.token)->status, c.status);
  }
}

TEST_F(AccountTest, ReportsAreLimitedPerHour) {
  // With two reports allowed, the third one sent with the same token gets 429.
  control("limits", {{"reportsPerHour", 2}});
  httplib::Params form{{"message", "it broke"}, {"version", "0.3.13"}};
  EXPECT_EQ(post_form("/api/app/report", form, kToken)->status, 200);
  EXPECT_EQ(post_form("/api/app/report", form, kToken)->status, 200);
  EXPECT_EQ(post_form("/api/app/report", form, kToken)->status, 429);
  // Without a token the report still goes through, on its own allowance.
  EXPECT_EQ(post_form("/api/app/report", form)->status, 200);
}

}  // namespace
}  // namespace devsite::testing
