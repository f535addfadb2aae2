// Token handling, browser pairing and the profile page, against the development site.

#include <gtest/gtest.h>

#include <regex>

#include "account/auth.h"
#include "account/signals.h"
#include "account/site_fixture.h"
#include "platform/http_client.h"
#include "platform/system.h"
#include "site/site_client.h"
#include "support/child_process.h"

namespace tallyhawk::account {
namespace {

using namespace std::chrono_literals;
using testing::json;

// The answer must be a JSON object whose "token" is a string. White space around the token is
// trimmed, so "  abc \n" gives "abc", while a space, a line break or a non-ASCII letter inside it
// refuses the whole token instead of being cut out.
TEST(ParseTokenAnswer, OnlyANonEmptyHeaderSafeStringTokenCounts) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"token":"abc"})", "abc"},
      {R"({"token":"  abc \n"})", "abc"},
      {R"({"token":"   "})", std::nullopt},
      {R"({"token":""})", std::nullopt},
      {R"({"token":42})", std::nullopt},
      {R"({"tokens":"abc"})", std::nullopt},
      {R"(["token","abc"])", std::nullopt},
      {"token=abc", std::nullopt},
      {"", std::nullopt},
      // It becomes a request header: a line break would start a header of the site's choosing.
      {R"({"token":"abc\r\nX-Other: 1"})", std::nullopt},
      {R"({"token":"a b"})", std::nullopt},
      {R"({"token":"t\u00f6ken"})", std::nullopt},
      {R"({"token":"thk_9f.A-b~c+/="})", "thk_9f.A-b~c+/="},
  };
  for (const auto& [body, token] : cases) EXPECT_EQ(parse_token_answer(body), token) << body;
}

// googletest builds a new fixture object for every test, so the recorded signals, pages and hook
// calls start empty. signed_in_flag() lives outside it, which is why the tests that end connected
// lower the flag themselves.
class AuthTest : public testing::SiteFixture {
 protected:
  std::optional<std::string> saved_token() const { return Config::load().api_token; }
  // Plays the user's browser where the site's "linked" account is signed in.
  void visit(const std::string& address) {
    // The address must begin with the base and a slash, so that cutting the base off leaves a path
    // with its leading slash for get(). A failed ASSERT ends only visit(), and the calling test
    // goes on.
    ASSERT_TRUE(address.starts_with(site_url() + "/"));
    const auto page = get(address.substr(site_url().size()));
    ASSERT_EQ(page.status, 200) << page.body;
  }
  std::size_t claims() { return journal("/api/app/pairing/claim").size(); }
  void expect_log_free_of(const std::string& secret) {
    // An empty string is found at position 0 of every text, so an empty secret would be reported
    // as a leak.
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(log().find(secret), std::string::npos) << "leaked into uploader.log";
  }

  testing::RecordingSignals signals;
  testing::FakeBrowser browser;
  testing::JoinedThreads threads;
  // The lambdas capture this, so a pairing thread that uses them must end before the fixture goes;
  // the tests that start one call threads.join().
  PairingHooks hooks_with(Clock& clock) {
    return PairingHooks{
        .clock = clock,
        .open_browser = [this](const std::string& url) { return browser.open(url); },
        .show_account_status = [this](std::string_view key) { status_keys.emplace_back(key); },
        .notify_main_window = [this](std::string_view event) { events.emplace_back(event); },
        .spawn = [this](std::function<void()> body) { threads.spawn(std::move(body)); },
    };
  }
  // Filled in the order of the hook calls and compared as whole lists, so a repeated or extra call
  // fails a test as well.
  std::vector<std::string> status_keys, events;
};

TEST_F(AuthTest, SavingAndSigningOutRewriteOnlyTheirFields) {
  // The flag has to be cleared by saving a token, while the language stands for the settings that
  // must survive it.
  edit_config([](Config& c) {
    c.signed_out_by_update = true;
    c.language = "de";
  });
  ASSERT_TRUE(save_account_token("fresh-token"));
  Config c = Config::load();
  EXPECT_EQ(c.api_token, "fresh-token");
  EXPECT_FALSE(c.signed_out_by_update);
  EXPECT_EQ(c.language, "de");

  ASSERT_TRUE(sign_out());
  EXPECT_EQ(Config::load().api_token, std::nullopt);
  EXPECT_NE(log().find("] signed out from the main window\n"), std::string::npos);

  // A save that cannot write leaves the file as it was.
  fail_config_saves_for_test("No space left on device");
  // The sign-out above left no token, so finding none afterwards shows that "other" never reached
  // the file.
  auto failed = save_account_token("other");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("saving token: ")) << failed.error();
  EXPECT_EQ(Config::load().api_token, std::nullopt);
  EXPECT_FALSE(sign_out());
  EXPECT_NE(log().find("] failed to sign out: No space left on device\n"), std::string::npos);
  // The switch is set through a free function and is no fixture member, so the test turns it off
  // itself.
  fail_config_saves_for_test(std::nullopt);
}

TEST_F(AuthTest, BrowserPairingCompletesOnceTheSitePageIsOpened) {
  ScaledClock clock(50);
  auto hooks = hooks_with(clock);
  // The counter belongs to the process and other tests raise it too, so only the difference is
  // compared.
  const auto generation = pairing_generation().load();
  start_browser_pairing(hooks, signals);

  // Nothing is waited for here: the counter, both hook calls and the opened page must be complete
  // when start_browser_pairing() returns.
  EXPECT_EQ(pairing_generation().load(), generation + 1);
  EXPECT_EQ(events, std::vector<std::string>{"signInBrowser"});
  EXPECT_EQ(status_keys, std::vector<std::string>{"settings.openingBrowser"});
  ASSERT_EQ(browser.opened().size(), 1u);
  // The state is 40 hex digits, so 20 bytes, and the challenge is 43 characters, the length of a
  // 32-byte SHA-256 digest in base64url without padding. regex_match takes the whole address, so
  // an extra parameter fails.
  const auto address = browser.opened()[0];
  // The base address was configured with trailing slashes.
  EXPECT_TRUE(std::regex_match(
      address, std::regex(site_url() + "/account/link-uploader/start\\?state=[0-9a-f]{40}"
                                       "&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256")))
      << address;

  // Two claims before the page is visited prove that an unlinked pairing is asked about again
  // instead of being given up after the first answer.
  ASSERT_TRUE(testing::eventually([&] { return claims() >= 2; }, 5s));
  visit(address);
  // The wait has a deadline, which join() has not. Joining afterwards makes sure that the thread
  // has finished before its results are read.
  ASSERT_TRUE(signals.wait_for(1, 5s));
  threads.join();

  EXPECT_EQ(signals.posted(), std::vector<WakeSignal>{WakeSignal::signed_in});
  // exchange() tells whether the flag was up and lowers it in the same step.
  EXPECT_TRUE(signed_in_flag().exchange(false));
  const auto token = saved_token();
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->starts_with("dev_"));
  const auto text = log();
  EXPECT_NE(text.find("] connected - API token saved\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] connected\n"), std::string::npos) << text;
  expect_log_free_of(*token);
  expect_log_free_of(address.substr(address.find('=') + 1));
}

TEST_F(AuthTest, NewerPairingCancelsTheWaitingOneWithoutATrace) {
  ScaledClock clock(50);
  auto hooks = hooks_with(clock);
  start_browser_pairing(hooks, signals);
  start_browser_pairing(hooks, signals);
  ASSERT_EQ(browser.opened().size(), 2u);
  // Each pairing has an address of its own, so visiting the second page links only the second
  // pairing.
  ASSERT_NE(browser.opened()[0], browser.opened()[1]);

  visit(browser.opened()[1]);
  ASSERT_TRUE(signals.wait_for(1, 5s));
  threads.join();  // the first worker ended too, by itself

  // The cancelled pairing posts nothing, unlike one that times out, which does post signed_in.
  EXPECT_EQ(signals.posted().size(), 1u);
  const auto text = log();
  EXPECT_EQ(text.find("connect failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("cancelled"), std::string::npos) << text;
  EXPECT_TRUE(saved_token().has_value());
  signed_in_flag().store(false);
}

TEST_F(AuthTest, UnlinkedPairingTimesOutAfterFiveMinutesOfPolls) {
  ManualClock clock;
  // begin_pairing() only prepares the pairing. No page is visited in this test, so every claim
  // goes unanswered until the time is up.
  auto start = begin_pairing();
  ASSERT_TRUE(start);
  const auto result = claim_pairing(*start, clock, &signals);

  EXPECT_EQ(result.outcome, PairingOutcome::failed);
  // 300 claims over 300 s of waiting is one a second. The waiting is done on the ManualClock,
  // which adds it up.
  EXPECT_EQ(clock.slept(), 300s);
  EXPECT_EQ(claims(), 300u);
  // The journal lists the form fields in order, so this also fails on an additional field or a
  // changed order.
  EXPECT_EQ(journal("/api/app/pairing/claim")[0]["form"],
            json::parse(R"([{"name":"state","value":")" + start->state +
                        R"("},{"name":"code_verifier","value":")" + start->verifier + R"("}])"));
  EXPECT_NE(log().find("] connect failed: timed out waiting for the browser - click Sign in again\n"),
            std::string::npos);
  // A failed pairing posts signed_in too, and the token saved earlier stays in place.
  EXPECT_EQ(signals.posted(), std::vector<WakeSignal>{WakeSignal::signed_in});
  EXPECT_EQ(saved_token(), testing::kLinkedToken);
}

TEST(Pkce, TheChallengeIsTheUnpaddedBase64UrlOfTheVerifiersDigest) {
  // printf %s VERIFIER | openssl dgst -sha256 -binary | base64 | tr '+/' '-_' | tr -d =
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "ngF5GsXcbwljx6u133FFr3Xht9xooA_DuaX_3QwODtc");
  // A one-character verifier is hashed like any other; pkce_challenge() enforces no minimum
  // length.
  EXPECT_EQ(pkce_challenge("a"), "ypeBEsobvcr6wjGzmiPcTaeG7_gUfE5yuYB3ha_uSLs");
}

// Another user of the machine can read the page's address (a browser's command line in /proc):
// knowing the state must not be enough to take the token.
TEST_F(AuthTest, WhoSawThePagesAddressCannotClaimTheToken) {
  auto start = begin_pairing();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->verifier.size(), 43u);
  EXPECT_EQ(start->address.find(start->verifier), std::string::npos)
      << "the verifier never leaves the program";
  // The & on both sides makes the match cover the complete parameter, not just the beginning of a
  // longer value.
  EXPECT_NE(start->address.find("&code_challenge=" + pkce_challenge(start->verifier) + "&"),
            std::string::npos)
      << start->address;
  // The page is visited first, so that the token is ready to be claimed and the refusals below can
  // only come from the verifier.
  visit(start->address);

  const auto claim = [&](const site::FormFields& form) {
    auto client = platform::make_http_client("another user", 10s);
    EXPECT_TRUE(client);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = site_url() + "/api/app/pairing/claim";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = site::form_encode(form);
    auto answer = (*client)->send(request);
    EXPECT_TRUE(answer);
    return answer ? *answer : platform::HttpResponse{};
  };
  // In turn: no verifier, an empty one, the challenge that the address itself shows, and a
  // well-formed verifier that belongs to another challenge.
  const site::FormFields thefts[] = {
      {{"state", start->state}},
      {{"state", start->state}, {"code_verifier", ""}},
      {{"state", start->state}, {"code_verifier", pkce_challenge(start->verifier)}},
      {{"state", start->state}, {"code_verifier", "dBjftJeZ4CVP-mJ92K27uhbUJU1p1r_wW1gFWFOEjXk"}},
  };
  for (const auto& form : thefts) {
    const auto answer = claim(form);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.body.find("token"), std::string::npos) << answer.body;
  }

  // The four refused claims must not use the pairing up: the holder of the right verifier still
  // gets the token. Passing nullptr for the signals is allowed.
  ManualClock clock;
  EXPECT_EQ(claim_pairing(*start, clock, nullptr).outcome, PairingOutcome::connected);
  EXPECT_TRUE(saved_token()->starts_with("dev_"));
  expect_log_free_of(start->verifier);
  signed_in_flag().store(false);
}

// A 200 answer without a usable token ends the pairing at the first claim. A 503, a closed
// connection and a 404 are passed over, so the third case needs four claims, and its " t-1 " is
// saved trimmed.
TEST_F(AuthTest, ClaimAnswersDecideBetweenRetryingAndEnding) {
  struct Case {
    json answers;
    std::size_t claims;
    std::string log_line;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {json::parse(R"([{"status":200,"body":{"token":"   "}}])"), 1,
       "connect failed: the site's answer had no token", testing::kLinkedToken},
      {json::parse(R"([{"status":200,"body":"<html>","contentType":"text/html"}])"), 1,
       "connect failed: the site's answer had no token", testing::kLinkedToken},
      {json::parse(
           R"([{"status":503},{"close":true},{"status":404},{"status":200,"body":{"token":" t-1 "}}])"),
       4, "connected", "t-1"},
  };
  for (const auto& c : cases) {
    // Without clearing, claims() would also count the requests of the cases before. The token is
    // put back as well, so that a failed case can show that it left it alone.
    control("journal/clear");
    script("/api/app/pairing/claim", {{"answers", c.answers}});
    edit_config([](Config& cfg) { cfg.api_token = testing::kLinkedToken; });
    ManualClock clock;
    auto start = begin_pairing();
    ASSERT_TRUE(start);
    (void)claim_pairing(*start, clock, nullptr);
    EXPECT_EQ(claims(), c.claims) << c.log_line;
    // The outcome has to be the last line of the log, so the "connected" case is not satisfied by
    // the "connected - API token saved" line.
    EXPECT_TRUE(log().ends_with("] " + c.log_line + "\n")) << log();
    EXPECT_EQ(saved_token(), c.token);
  }
  signed_in_flag().store(false);
}

TEST_F(AuthTest, ProfileOpensThePlayerPageOrFallsBackToTheAccountPage) {
  struct Case {
    std::function<void()> arrange;
    std::string page;  // after the base address
    std::string log;   // empty: nothing logged
  };
  // The cases run in order and their changes are not undone: the unknown token of the last one
  // would spoil any case placed after it. The second case shows that a 200 answer without a linked
  // player falls back just as a 401 does.
  const Case cases[] = {
      {[] {}, "/players/", ""},
      {[&] {
         script("/api/mobile/auth/me", {{"status", 200}, {"body", R"({"linkedPlayerHash":null})"}});
       },
       "/account#linked-player", "tray: no linked player to open (status 200) - opening the account page"},
      {[&] { edit_config([](Config& c) { c.api_token = "unknown"; }); }, "/account#linked-player",
       "tray: no linked player to open (status 401) - opening the account page"},
  };
  for (const auto& c : cases) {
    c.arrange();
    const auto before = log();
    open_my_profile([&](const std::string& url) { return browser.open(url); });
    const auto url = browser.opened().back();
    EXPECT_TRUE(url.starts_with(site_url() + c.page)) << url;
    const auto added = log().substr(before.size());
    if (c.log.empty()) {
      EXPECT_EQ(added, "");
    } else {
      EXPECT_TRUE(added.ends_with("] " + c.log + "\n")) << added;
    }
  }
  // The first case only checked how the address begins; here something must follow "/players/".
  EXPECT_GT(browser.opened()[0].size(), (site_url() + "/players/").size());
}

}  // namespace
}  // namespace tallyhawk::account
