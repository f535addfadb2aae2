// The checks that stand between the page and the site, the browser and the file system, and the
// scripts that carry answers back; no site or window needed.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "bridge/api_rules.h"
#include "bridge/bridge.h"
#include "bridge/snapshot.h"
#include "support/temp_dir.h"
#include "upload/backlog.h"

namespace tallyhawk::bridge {
namespace {

// Runs tables of inputs through the bridge's request, file name and link rules, then checks the
// scripts sent to the page, the page queue and the upload backlog. Most tests are plain calls; the
// data folder test also creates directories, inside a temporary folder. The page queue and
// upload::backlog() outlive a single test, so the tests that use them empty or finish them first.
// Queued scripts run only through a drain, which asks one callback whether a window is open and
// hands each script to another.
TEST(ApiRules, OnlyGetAndPostUnderTheAppPrefixesWithoutTwoDotsAnywhere) {
  struct Case {
    std::string method;
    std::string path;
    bool allowed;
  };
  // Two plain dots are refused even in the query, while an encoded slash or dot is refused only in
  // the path. Decoding %252e once gives %2e, which a second decoding would turn into a dot, so
  // that form is refused as well.
  const Case cases[] = {
      {"GET", "/api/app/home?lang=en", true},
      {"POST", "/api/app/my-clan/members/add", true},
      {"GET", "/api/mobile/news?lang=de", true},
      {"GET", "/api/mobile/newsletter", false},  // whole path segments only
      {"GET", "/api/mobile/news/12", true},
      {"GET", "/api/mobile/tablesX", false},
      {"GET", "/api/mobile/tables/1", true},
      {"GET", "/api/mobile/leaderboard?mode=1v1", true},
      {"GET", "/api/app/../admin", false},
      {"GET", "/api/app/replays?player=a..b", false},
      {"GET", "/api/app/..", false},
      {"GET", "/api/app", false},
      {"GET", "/api/other", false},
      {"GET", "/api/mobile/auth/me", false},
      {"GET", "api/app/home", false},
      {"GET", "//evil.example/api/app/", false},
      {"GET", "", false},
      {"DELETE", "/api/app/home", false},
      {"get", "/api/app/home", false},
      {"PUT", "/api/app/home", false},
      {"", "/api/app/home", false},
      // What the site decodes is what is checked.
      {"GET", "/api/app/%2e%2e/%2e%2e/admin/users", false},
      {"GET", "/api/app/%2E%2E/admin", false},
      {"GET", "/api/app/.%2e/admin", false},
      {"GET", "/api/app/%2e/home", false},
      {"GET", "/api/app/./home", false},
      {"GET", "/api/app%2f..%2fadmin", false},
      {"GET", "/api/app/x%2F%2E%2E%2Fadmin", false},
      {"GET", "/api/app/x%5cadmin", false},
      {"GET", "/api/app/x\\admin", false},
      {"GET", "/api/app/%252e%252e/admin", false},
      {"GET", "/api/app/home%", false},
      {"GET", "/api/app/home%2", false},
      {"GET", "/api/app/home%zz", false},
      {"GET", "/api/app/home%0d%0aX-Evil:%201", false},
      {"GET", "/api/%61pp/home", true},                       // the site reads the same path
      {"GET", "/api/app/players/search?q=AC%2FDC%2e", true},  // the query is no path
  };
  for (const auto& c : cases)
    EXPECT_EQ(api_request_allowed(c.method, c.path), c.allowed) << c.method << " " << c.path;
}

TEST(ApiRules, FormMembersThatAreNotTextGoAsEmptyValues) {
  using nlohmann::json;
  // The parsed object keeps its members sorted by key, so q comes after o here although it was
  // sent first.
  EXPECT_EQ(
      api_form_pairs(json::parse(R"({"q":"kes trel","n":5,"b":true,"o":{"x":"y"},"a":["z"],"z":null})")),
      (site::FormFields{{"a", ""}, {"b", ""}, {"n", ""}, {"o", ""}, {"q", "kes trel"}, {"z", ""}}));
  // Only an object has named members; an array, a string or null gives no pairs and no error.
  EXPECT_TRUE(api_form_pairs(json::parse(R"(["q","x"])")).empty());
  EXPECT_TRUE(api_form_pairs(json("q=x")).empty());
  EXPECT_TRUE(api_form_pairs(json()).empty());
}

TEST(ApiRules, ShowFileTakesOnlyABareName) {
  // Dots may stand apart, as in a.b.rec, but not side by side. The last name needs its explicit
  // length of 3: without it the string would end at the NUL and be just "a".
  const std::pair<std::string, bool> cases[] = {
      {"match.rec", true},   {"Ali علي.rec", true},
      {"a.b.rec", true},     {"..", false},
      {"a..rec", false},     {"../x.rec", false},
      {"sub/x.rec", false},  {"/etc/passwd", false},
      {"sub\\x.rec", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& [name, allowed] : cases) EXPECT_EQ(show_file_name_allowed(name), allowed) << name;
}

TEST(ApiRules, SiteLinksArePathsOnTheSiteOrWholeAddresses) {
  struct Case {
    std::string path;
    std::string address;
  };
  const Case cases[] = {
      {"/account", "https://tallyhawk.gg/account"},           {"/", "https://tallyhawk.gg/"},
      {"https://other.example/x", "https://other.example/x"}, {"//evil.example/x", "//evil.example/x"},
      {"javascript:alert(1)", "javascript:alert(1)"},         {"", ""},
  };
  // The site address ends in two slashes on purpose: joined with /account it must still give a
  // single one. A text that starts with two slashes names another host, so it is not joined to the
  // site.
  for (const auto& c : cases)
    EXPECT_EQ(site_link_address(c.path, "https://tallyhawk.gg//"), c.address) << c.path;
  EXPECT_EQ(link_scheme("mailto:a@b.example"), "mailto");
  EXPECT_EQ(link_scheme("//evil.example"), "//evil.example");
}

// The private copy is chosen only with a non-empty package name, a known roaming folder, a data
// folder inside it and a copy that exists. Its path repeats the data folder's place under Roaming,
// so Roaming/TallyhawkUploader is looked for under Packages/Fam_1/LocalCache/Roaming.
TEST(ApiRules, AStoreCopyShowsThePackagesPrivateCopyOfTheDataFolderWhenItExists) {
  testing::TempDir tmp;
  const auto roaming = tmp / "Roaming";
  const auto local = tmp / "Local";
  const auto data = roaming / "TallyhawkUploader";
  const auto private_copy = local / "Packages" / "Fam_1" / "LocalCache" / "Roaming" / "TallyhawkUploader";
  EXPECT_EQ(config_folder_to_open(data, std::nullopt, roaming, local), data);
  EXPECT_EQ(config_folder_to_open(data, "Fam_1", roaming, local), data);  // no private copy yet
  std::filesystem::create_directories(private_copy);
  EXPECT_EQ(config_folder_to_open(data, "Fam_1", roaming, local), private_copy);
  // The copy exists from here on, so each of these three calls shows that one unmet condition is
  // enough to keep the data folder.
  EXPECT_EQ(config_folder_to_open(data, "", roaming, local), data);
  EXPECT_EQ(config_folder_to_open(tmp / "elsewhere", "Fam_1", roaming, local), tmp / "elsewhere");
  EXPECT_EQ(config_folder_to_open(data, "Fam_1", std::nullopt, local), data);
}

TEST(WireFormat, RepliesAndEventsAreScriptsWithTheirTextAsOneSafeLiteral) {
  struct Case {
    std::string body;
    std::string literal;
  };
  // The bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which older JavaScript engines take as
  // line ends inside a string, so they must be escaped. The lone FF is not valid UTF-8 and becomes
  // U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"{}", R"("{}")"},
      {R"({"message":"a \"quoted\" \\ path"})", R"("{\"message\":\"a \\\"quoted\\\" \\\\ path\"}")"},
      {"line\nbreak\ttab\x01", R"("line\nbreak\ttab\u0001")"},
      {"\xE2\x80\xA8 and \xE2\x80\xA9", R"("\u2028 and \u2029")"},
      {"</script><!--", R"("</script><!--")"},
      {"caf\xC3\xA9 \xFF", "\"caf\xC3\xA9 \xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_script(12, 200, c.body), "window.__reply(12,200," + c.literal + ")") << c.body;
    // Compared with the expected literal and not with the body, because the body holding FF does
    // not come back as it was sent.
    EXPECT_EQ(nlohmann::json::parse(js_string_literal(c.body)).get<std::string>(),
              nlohmann::json::parse(c.literal).get<std::string>());
  }
  EXPECT_EQ(reply_script(0, 65535, ""), R"(window.__reply(0,65535,""))");
  EXPECT_EQ(event_script("signInBrowser"), R"(window.__event("signInBrowser"))");
}

class CountingSignals final : public WakeSignals {
 public:
  void post(WakeSignal s) override {
    if (s == WakeSignal::reply) ++replies;
  }
  // Atomic because the queue test posts replies from 16 threads at once.
  std::atomic<int> replies{0};
};

TEST(PageQueue, EverythingQueuedRunsInOrderWhileAWindowIsOpenAndIsDroppedOtherwise) {
  CountingSignals signals;
  std::vector<std::string> ran;
  const RunScript run = [&](const std::string& s) { ran.push_back(s); };
  drain_page_queue([] { return false; }, run);  // whatever earlier tests left

  post_reply(signals, 1, 200, "{}");
  post_reply(signals, 2, 409, R"({"message":"folder"})");
  // send_event drains the queue itself: no drain call follows before the checks, yet both replies
  // have run, ahead of the event.
  send_event(
      "state", [] { return true; }, run);
  EXPECT_EQ(signals.replies, 2);
  EXPECT_EQ(ran, (std::vector<std::string>{R"(window.__reply(1,200,"{}"))",
                                           R"(window.__reply(2,409,"{\"message\":\"folder\"}"))",
                                           R"(window.__event("state"))"}));

  // Queued for a window that has closed: gone, and not delivered to the next one either.
  ran.clear();
  post_reply(signals, 3, 200, "{}");
  send_event(
      "signedIn", [] { return false; }, run);
  drain_page_queue([] { return true; }, run);
  EXPECT_TRUE(ran.empty());

  // Replies from many threads at once all arrive, each once.
  std::vector<std::thread> threads;
  for (std::uint64_t id = 1; id <= 16; ++id)
    threads.emplace_back([&signals, id] { post_reply(signals, id, 200, "{}"); });
  // Joined before the drain, which could otherwise run before some replies are queued.
  for (auto& t : threads) t.join();
  drain_page_queue([] { return true; }, run);
  ASSERT_EQ(ran.size(), 16u);
  // The threads queue in no fixed order, and std::unique finds only equal neighbours, hence the
  // sort. The scripts differ by id, so 16 without a repeat means one for each id.
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(std::unique(ran.begin(), ran.end()), ran.end());
}

TEST(Backlog, AScanIsPublishedOnlyWhileItRunsAndOnlyWhenItHasFiles) {
  upload::Backlog b;
  { upload::BacklogScan empty(b, 0); }
  EXPECT_EQ(b.changes(), 0u);
  {
    // The inner block matters: progress is gone once the scan is destroyed. The third advance goes
    // past the total of 2 and leaves the count there.
    upload::BacklogScan scan(b, 2);
    EXPECT_EQ(b.progress(), (upload::BacklogProgress{0, 2}));
    scan.advance();
    scan.advance();
    scan.advance();
    EXPECT_EQ(b.progress(), (upload::BacklogProgress{2, 2}));
  }
  EXPECT_EQ(b.progress(), std::nullopt);
}

TEST(Backlog, StateEventsFollowTheBacklogAtMostTwiceASecondAndNeverMissTheEnd) {
  ManualClock clock;
  upload::backlog().finish();
  BacklogEvents events(clock);
  EXPECT_FALSE(events.state_event_due());
  upload::backlog().start(100);
  EXPECT_TRUE(events.state_event_due());
  upload::backlog().advance();
  EXPECT_FALSE(events.state_event_due());
  // The event at the start opens a half-second wait. The advance made meanwhile is held back at
  // 499 ms and reported at 500 ms, without needing another change.
  clock.advance(std::chrono::milliseconds(499));
  EXPECT_FALSE(events.state_event_due());
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(events.state_event_due());
  clock.advance(std::chrono::seconds(5));
  EXPECT_FALSE(events.state_event_due());  // nothing moved
  upload::backlog().finish();
  EXPECT_TRUE(events.state_event_due());
}

}  // namespace
}  // namespace tallyhawk::bridge
