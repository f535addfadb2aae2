// Every command of the page against the development site, the way the main window runs them:
// the message goes in as text, the answer comes back as the script the page would run.

#include <gtest/gtest.h>


#include "account/signals.h"
#include "account/site_fixture.h"
#include "account/token_marks.h"
#include "autostart/autostart.h"
#include "bridge/bridge.h"
#include "bridge/snapshot.h"
#include "i18n/native_strings.h"
#include "platform/system.h"
#include "shell/fakes.h"
#include "shell/identity.h"
#include "upload/activity.h"
#include "upload/backlog.h"
#include "upload/limit.h"
#include "upload/worker.h"

namespace tallyhawk::bridge {
namespace {

using testing::json;
using testing::read_file;
using testing::write_file;

// The interface thread of a test: a reply wakes it and it drains at once into an open page.
class PageSignals final : public WakeSignals {
 public:
  // Runs on whichever thread posts, usually one started by a command, so both lists need the
  // mutex. Draining inside the post means that a script is already stored when the posting thread
  // ends, and a join is enough to see it.
  void post(WakeSignal signal) override {
    if (signal == WakeSignal::reply) {
      drain_page_queue([] { return true; },
                       [this](const std::string& script) {
                         // The lock is taken for the push and not around the drain, so the queue's
                         // own code never runs while this mutex is held.
                         std::lock_guard lock(mutex_);
                         scripts_.push_back(script);
                       });
      // Replies stay out of the other list, so a test can compare that list with exactly the
      // signals a command raised besides its answer.
      return;
    }
    std::lock_guard lock(mutex_);
    others_.push_back(signal);
  }
  // Takes the scripts out and leaves an empty list, so the next message sees its own replies and
  // none from before.
  std::vector<std::string> take_scripts() {
    std::lock_guard lock(mutex_);
    return std::exchange(scripts_, {});
  }
  // Returns a copy made under the lock. Unlike the scripts, these signals pile up for the whole
  // test, so a test that sends several messages has to compare counts before and after.
  std::vector<WakeSignal> others() {
    std::lock_guard lock(mutex_);
    return others_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> scripts_;
  std::vector<WakeSignal> others_;
};

struct Reply {
  std::uint64_t id = 0;
  // Starts at -1 because 0 is a real value here, the status for a site that gave no answer. A
  // reply that could not be parsed thus fails any comparison with an expected status.
  int status = -1;
  std::string body;
  // Parses without exceptions: a body that is not JSON gives a discarded value, for which
  // is_object() is false, instead of throwing out of the test.
  json parsed() const { return json::parse(body, nullptr, false); }
};

// Read by hand: the standard regular expressions recurse once per character, and an answer of a
// few kilobytes runs out of the smaller stack a Windows program has.
Reply parse_reply(const std::string& script) {
  // Splits the script at its first two commas, since later ones may belong to the body. For
  // window.__reply(7,200,"{}") the head is 15 characters, the commas are at 16 and 20, and the
  // literal is the 4 characters from 21, which leaves out the closing bracket.
  static const std::string head = "window.__reply(";
  const auto first = script.find(',', head.size());
  // Without a first comma the search must not go on: npos + 1 wraps to 0 and would look from the
  // start of the script again.
  const auto second = first == std::string::npos ? first : script.find(',', first + 1);
  // Refuses an empty part and a minus sign too, so a negative id or status counts as a malformed
  // script.
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // The order matters. The head and the second comma are checked before the substrings are cut,
  // and a missing first comma also leaves the second at npos, so the offsets below are valid once
  // these tests pass.
  if (!script.starts_with(head) || !script.ends_with(")") || second == std::string::npos ||
      !digits(std::string_view(script).substr(head.size(), first - head.size())) ||
      !digits(std::string_view(script).substr(first + 1, second - first - 1))) {
    ADD_FAILURE() << "not a reply script: " << script;
    return {};
  }
  // The minus 2 drops the second comma and the closing bracket from the length. Parsing the rest
  // as JSON undoes the string escaping, which gives the body as the page would receive it.
  const auto literal = json::parse(script.substr(second + 1, script.size() - second - 2), nullptr, false);
  if (!literal.is_string()) {
    ADD_FAILURE() << "the reply's body is not a string literal: " << script;
    return {};
  }
  // The id is read as a 64-bit unsigned number because the tests go up to 18446744073709551615,
  // the largest one.
  return {std::stoull(script.substr(head.size(), first - head.size())),
          std::stoi(script.substr(first + 1, second - first - 1)), literal.get<std::string>()};
}

class BridgeTest : public testing::SiteFixture {
 protected:
  // The page queue and the upload state outlive a single test, so what an earlier one left is
  // removed before anything is sent. The language is fixed because some tests compare English
  // text.
  BridgeTest() {
    // Reports that no page is open. The sink is an empty function, so this relies on the queue not
    // calling it in that case.
    drain_page_queue([] { return false; }, {});
    clear_process_state();
    edit_config([](Config& c) { c.language = "en"; });
  }
  ~BridgeTest() override {
    // Comes first: command threads use members of this fixture through the context, and they could
    // still change the process-wide state that the next lines reset.
    threads.join();
    // The forced save failure is set through a free function and not through the fixture, so it
    // has to be lifted here for the tests that follow.
    fail_config_saves_for_test(std::nullopt);
    clear_process_state();
  }
  // Resets what lives outside the fixture and feeds the snapshot: the two token marks, the upload
  // hold, the recording flag and the backlog. It is static and can also be called between the rows
  // of a table.
  static void clear_process_state() {
    clear_rejected_mark();
    clear_unlinked_mark();
    upload::upload_limit().clear_hold();
    upload::game_recording() = false;
    upload::backlog().finish();
  }

  // Everything the page got back for one text, once the command's threads are done.
  std::vector<Reply> send_text(const std::string& text) {
    // The join must come between the dispatch and the reading of scripts. A command may answer
    // from a spawned thread, and its reply would otherwise be missed or turn up with the next
    // message.
    dispatch_bridge_message(text, ctx);
    threads.join();
    std::vector<Reply> replies;
    for (const auto& script : signals.take_scripts()) replies.push_back(parse_reply(script));
    return replies;
  }
  // For messages that must get exactly one reply. It returns a value, so it cannot use ASSERT;
  // with no reply it records a failure and hands back the default Reply with status -1.
  Reply send(const json& message) {
    auto replies = send_text(message.dump());
    EXPECT_EQ(replies.size(), 1u) << message.dump();
    return replies.empty() ? Reply{} : replies.front();
  }
  // Builds the state directly, without a message, for tests that look at the content and not at
  // the dispatch.
  json snapshot() { return state_snapshot(autostart); }
  Config config() const { return Config::load(); }
  // Includes the end of the time stamp and the line break in the search, so the entry has to end
  // where the expected text ends. An expected text with nothing after its prefix therefore proves
  // that nothing was added.
  void expect_logged(const std::string& line) {
    EXPECT_NE(log().find("] " + line + "\n"), std::string::npos) << "missing: " << line << "\n" << log();
  }

  // Declared before the objects that use it: members are built in this order and destroyed in
  // reverse, so the entry outlives autostart, and both outlive the context at the end.
  testing::FakeAutostartEntry entry;
  Autostart autostart{
      entry, [] { return std::expected<std::filesystem::path, std::string>("/opt/th/tallyhawk-uploader"); },
      false};
  PageSignals signals;
  // The recording lists below have no lock. Command threads write them, and the tests read them
  // after send() has joined those threads.
  testing::JoinedThreads threads;
  // What the desktop was asked to do.
  std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> pickers;
  // What the faked picker returns: a folder for a choice, nullopt for a cancelled dialog. Set it
  // before sending.
  std::optional<std::filesystem::path> pick;
  std::vector<std::filesystem::path> folders_opened;
  std::vector<std::filesystem::path> files_shown;
  std::vector<std::string> urls_opened;
  // Last among the members because it refers to the signals and autostart, and its callbacks
  // capture the fixture and use the lists and threads above.
  BridgeContext ctx{
      .signals = signals,
      .autostart = autostart,
      .pick_folder =
          [this](const std::string& title, const std::optional<std::filesystem::path>& start) {
            pickers.emplace_back(title, start);
            return pick;
          },
      .open_folder = [this](const std::filesystem::path& p) { folders_opened.push_back(p); },
      .show_file = [this](const std::filesystem::path& p) { files_shown.push_back(p); },
      .open_in_browser = [this](const std::string& url) { urls_opened.push_back(url); },
      .spawn = [this](std::function<void()> body) { threads.spawn(std::move(body)); },
  };
};

TEST_F(BridgeTest, EveryMessageGetsOneReplyWithItsIdReadAsANonNegativeInteger) {
  struct Case {
    std::string text;
    std::uint64_t id;
    int status;
    std::string body;
  };
  const std::string unknown = R"({"message":"unknown command"})";
  // The id falls back to 0 when it is missing, negative, fractional or text, and the command still
  // runs. Command names must match exactly, including case and spaces, and JSON that is not an
  // object gets an answer as well, with id 0.
  const Case cases[] = {
      {R"({"id":7,"cmd":"log"})", 7, 200, "{}"},
      {R"({"cmd":"log"})", 0, 200, "{}"},
      {R"({"id":-3,"cmd":"log"})", 0, 200, "{}"},
      {R"({"id":2.5,"cmd":"log"})", 0, 200, "{}"},
      {R"({"id":"4","cmd":"log"})", 0, 200, "{}"},
      {R"({"id":18446744073709551615,"cmd":"log"})", 18446744073709551615u, 200, "{}"},
      {R"({"id":1})", 1, 400, unknown},
      {R"({"id":1,"cmd":5})", 1, 400, unknown},
      {R"({"id":1,"cmd":"State"})", 1, 400, unknown},
      {R"({"id":1,"cmd":"state "})", 1, 400, unknown},
      // With no update published there is nothing to install; a site copy has no Store commands.
      {R"({"id":2,"cmd":"installUpdate"})", 2, 409, R"({"message":"download"})"},
      {R"({"id":3,"cmd":"openStore"})", 3, 400, unknown},
      {R"({"id":4,"cmd":"storeInstall"})", 4, 400, unknown},
      {R"(["state"])", 0, 400, unknown},
      {R"("state")", 0, 400, unknown},
  };
  for (const auto& c : cases) {
    const auto replies = send_text(c.text);
    // Stops the test before the first element is read, since a text that got no reply would leave
    // the vector empty.
    ASSERT_EQ(replies.size(), 1u) << c.text;
    EXPECT_EQ(replies[0].id, c.id) << c.text;
    EXPECT_EQ(replies[0].status, c.status) << c.text;
    EXPECT_EQ(replies[0].body, c.body) << c.text;
  }
}

TEST_F(BridgeTest, TextThatIsNotJsonGetsNoReplyAndLeavesNoTrace) {
  const auto before = log();
  // Each text fails as JSON for another reason, among them nothing at all, an unclosed object,
  // single quotes, a trailing comma and half of a surrogate pair. There is no id that could be
  // trusted to answer to, so silence is the expected result.
  for (const std::string text : {"", "{", "{'id':1,'cmd':'state'}", R"({"id":1,"cmd":"state",})",
                                 R"({"id":1,"cmd":"\ud800"})", "state"}) {
    EXPECT_TRUE(send_text(text).empty()) << text;
  }
  EXPECT_EQ(log(), before);
}

TEST_F(BridgeTest, ApiRequestsInsideTheRulesReachTheSiteAndOthersAreRefused) {
  struct Case {
    json message;
    bool allowed;
  };
  // The news path must end at the name or go on with a query, so newsletter is refused. Two dots
  // are refused anywhere, even inside a query value as in x..y, and the app prefix needs its
  // closing slash and something after it.
  const Case cases[] = {
      {{{"cmd", "api"}, {"path", "/api/app/home?lang=en"}}, true},  // method defaults to GET
      {{{"cmd", "api"}, {"method", "GET"}, {"path", "/api/mobile/news?lang=de"}}, true},
      {{{"cmd", "api"}, {"method", "GET"}, {"path", "/api/mobile/newsletter"}}, false},
      {{{"cmd", "api"}, {"method", "POST"}, {"path", "/api/app/ping"}}, true},
      {{{"cmd", "api"}, {"method", "GET"}, {"path", "/api/app/../admin"}}, false},
      {{{"cmd", "api"}, {"method", "GET"}, {"path", "/api/app/replays?player=x..y"}}, false},
      {{{"cmd", "api"}, {"method", "DELETE"}, {"path", "/api/app/home"}}, false},
      {{{"cmd", "api"}, {"method", 5}, {"path", "/api/app/home"}}, true},  // not text: GET
      {{{"cmd", "api"}, {"method", "GET"}, {"path", "/api/other"}}, false},
      {{{"cmd", "api"}, {"method", "GET"}, {"path", "/api/app"}}, false},
      {{{"cmd", "api"}, {"method", "GET"}}, false},  // no path
  };
  for (const auto& c : cases) {
    // Empties the site's record for each row, so that a refused row can show no request and an
    // allowed one exactly one.
    control("journal/clear");
    const auto reply = send(c.message);
    const std::string path = c.message.value("path", "");
    if (!c.allowed) {
      EXPECT_EQ(reply.status, 400) << c.message.dump();
      EXPECT_EQ(reply.body, R"({"message":"not allowed"})");
      // The refusal is decided before anything is sent: the site has seen no request.
      EXPECT_TRUE(journal("").empty()) << c.message.dump();
      continue;
    }
    // Whatever the site answered comes back untouched, its errors included.
    const auto seen = journal("");
    ASSERT_EQ(seen.size(), 1u) << c.message.dump();
    EXPECT_EQ(seen[0]["headers"]["authorization"], std::string("Bearer ") + testing::kLinkedToken);
    // Compared with the status the site recorded, not with a fixed number, so a row passes
    // whatever the site says to that path. The next check rules out 0, which would mean no answer.
    EXPECT_EQ(seen[0]["status"], reply.status) << c.message.dump();
    EXPECT_NE(reply.status, 0);
  }
  EXPECT_EQ(log().find("not allowed"), std::string::npos);
}

TEST_F(BridgeTest, ApiFormsGoAsTextPairsWithPostAndNotAtAllWithGet) {
  // Covers values that are not text: the number, the true and the null keep their names and are
  // sent with empty values. The expected list is in alphabetical order because the JSON object
  // keeps its keys sorted.
  send({{"cmd", "api"},
        {"method", "POST"},
        {"path", "/api/app/my-clan/members/add"},
        {"form", {{"player", "abc & def"}, {"count", 5}, {"flag", true}, {"none", nullptr}}}});
  // The form carries another q than the path, so if it leaked into the request the query would no
  // longer be the single pair with ke.
  send(
      {{"cmd", "api"}, {"method", "GET"}, {"path", "/api/app/players/search?q=ke"}, {"form", {{"q", "zz"}}}});
  // A form that is a string and not an object is ignored; the request still goes out, with no
  // fields.
  send({{"cmd", "api"}, {"method", "POST"}, {"path", "/api/app/ping"}, {"form", "player=x"}});

  const auto add = journal("/api/app/my-clan/members/add");
  ASSERT_EQ(add.size(), 1u);
  EXPECT_EQ(add[0]["form"], json::parse(R"([{"name":"count","value":""},{"name":"flag","value":""},
                                             {"name":"none","value":""},{"name":"player","value":"abc & def"}])"));
  const auto search = journal("/api/app/players/search");
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0]["method"], "GET");
  EXPECT_EQ(search[0]["query"], json::parse(R"([{"name":"q","value":"ke"}])"));
  EXPECT_TRUE(search[0]["form"].empty());
  EXPECT_TRUE(journal("/api/app/ping")[0]["form"].empty());
}

TEST_F(BridgeTest, SiteAnswersComeBackAsTheyCameAndNoAnswerIsStatusZero) {
  // An error status with an HTML body shows that the answer is neither parsed nor wrapped in a
  // message of the program.
  script("/api/app/home", {{"status", 503}, {"body", "<html>busy</html>"}, {"contentType", "text/html"}});
  auto busy = send({{"id", 9}, {"cmd", "api"}, {"path", "/api/app/home"}});
  EXPECT_EQ(busy.id, 9u);
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.body, "<html>busy</html>");

  script("/api/app/home", {{"close", true}});
  auto dropped = send({{"id", 10}, {"cmd", "api"}, {"path", "/api/app/home"}});
  EXPECT_EQ(dropped.status, 0);
  // Checked before the member is read, because a body that is not JSON parses to a discarded
  // value. The wording of the message is left open and need only be non-empty.
  ASSERT_TRUE(dropped.parsed().is_object());
  EXPECT_EQ(dropped.parsed().size(), 1u);
  EXPECT_FALSE(dropped.parsed()["message"].get<std::string>().empty());
}

TEST_F(BridgeTest, LogWritesTheFirstFiveHundredCharactersOfThePageAsOneLine) {
  std::string long_text;
  // 600 characters are 1,200 bytes. The limit counts characters, so 500 of them, or 1,000 bytes,
  // must remain; a limit in bytes would stop at character 250.
  for (int i = 0; i < 600; ++i) long_text += "\xC3\xA9";  // two bytes, one character
  EXPECT_EQ(send({{"cmd", "log"}, {"text", long_text}}).body, "{}");
  expect_logged("main window page: " + long_text.substr(0, 1000));

  send({{"cmd", "log"}, {"text", "first\n[1700000000] forged\r\nline"}});
  // Each line break character becomes one space, so the single \n gives one and the \r\n gives
  // two. This keeps page text from starting a log line with a time stamp of its own.
  expect_logged("main window page: first [1700000000] forged  line");
  EXPECT_EQ(log().find("\n[1700000000] forged"), std::string::npos);

  // A text that is not a string is logged as an empty one, and the entry is still written.
  send({{"cmd", "log"}, {"text", 42}});
  expect_logged("main window page: ");
}

TEST_F(BridgeTest, SetLanguageStoresOnlyOneOfTheSixteenCodes) {
  struct Case {
    json lang;
    std::string stored;
  };
  // The rows build on each other: a code that is not accepted must leave the language stored by
  // the row before. So xx still finds de, and the empty string after kk still finds kk.
  const Case cases[] = {{"de", "de"},    {"DE", "de"}, {"xx", "de"}, {"de-AT", "de"},
                        {nullptr, "de"}, {7, "de"},    {"kk", "kk"}, {"", "kk"}};
  for (const auto& c : cases) {
    json message{{"id", 3}, {"cmd", "setLanguage"}};
    // A null row sends no member at all, which is a different message from one with a null value.
    if (!c.lang.is_null()) message["lang"] = c.lang;
    const auto reply = send(message);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(config().language, c.stored) << c.lang.dump();
    EXPECT_EQ(reply.parsed()["lang"], c.stored) << c.lang.dump();
  }

  // When saving fails, the answer shows the language that is still stored, kk, and not the ru that
  // was asked for, so the page does not display a choice that was lost.
  fail_config_saves_for_test("No space left on device");
  const auto reply = send({{"cmd", "setLanguage"}, {"lang", "ru"}});
  EXPECT_EQ(reply.parsed()["lang"], "kk");
  expect_logged("failed to save language: No space left on device");
}

TEST_F(BridgeTest, ASettingChangedInThePageReachesTheTrayAndTheSettingsWindowAtOnce) {
  const auto chosen = tmp / "Other PLAYBACK";
  std::filesystem::create_directories(chosen);
  struct Case {
    const char* name;
    json message;
    bool changes;
  };
  // Order counts here, since the rows share one config and one autostart entry. A row that changes
  // nothing must raise no status signal, so an invalid language or a cancelled picker does not
  // cause a refresh.
  for (const Case& c : {
           Case{"a language", {{"cmd", "setLanguage"}, {"lang", "de"}}, true},
           Case{"no language", {{"cmd", "setLanguage"}, {"lang", "xx"}}, false},
           Case{"autostart", {{"cmd", "setAutostart"}, {"on", true}}, true},
           Case{"a folder picked", {{"cmd", "pickFolder"}}, true},
           Case{"the picker cancelled", {{"cmd", "pickFolder"}}, false},
       }) {
    pick = std::string(c.name) == "a folder picked" ? std::optional(chosen) : std::nullopt;
    // The signals of earlier rows are still in the list, so only the difference tells what this
    // message raised.
    const auto before = std::ranges::count(signals.others(), WakeSignal::status);
    send(c.message);
    EXPECT_EQ(std::ranges::count(signals.others(), WakeSignal::status) - before, c.changes ? 1 : 0) << c.name;
  }
}

TEST_F(BridgeTest, SetAutostartSwitchesOnOnlyForJsonTrue) {
  // Every row that expects off follows one that switched on, so it proves that the entry was
  // removed and not just left absent. Text, a number and a missing member all count as off.
  const std::pair<json, bool> cases[] = {
      {json{{"on", true}}, true}, {json{{"on", "true"}}, false}, {json{{"on", true}}, true},
      {json{{"on", 1}}, false},   {json{{"on", true}}, true},    {json::object(), false},
  };
  for (const auto& [members, on] : cases) {
    json message = members;
    message["cmd"] = "setAutostart";
    const auto reply = send(message);
    // Looks at the entry itself as well as at the answer, so a snapshot that merely repeated the
    // request would not pass.
    EXPECT_EQ(entry.command.has_value(), on) << members.dump();
    EXPECT_EQ(reply.parsed()["autostart"], on) << members.dump();
  }

  // The last row left autostart off, so a failed write has to leave it off, and the answer must
  // report that although the message asked for on.
  entry.fail_writes = true;
  const auto reply = send({{"cmd", "setAutostart"}, {"on", true}});
  expect_logged("failed to update autostart: access denied");
  EXPECT_EQ(reply.parsed()["autostart"], false);  // the real state
}

TEST_F(BridgeTest, PickFolderStartsInTheCurrentFolderAndSavesOnlyAChoice) {
  const auto chosen = tmp / "Other PLAYBACK";
  std::filesystem::create_directories(chosen);
  write_file(chosen / "a.rec", "x");

  pick.reset();  // cancelled
  auto reply = send({{"cmd", "pickFolder"}});
  // Even a cancelled dialog is recorded, with its title and starting folder. The list is not
  // cleared in this test, which is why the third call is read at index 2 further down.
  ASSERT_EQ(pickers.size(), 1u);
  EXPECT_EQ(pickers[0].first, "Select your replay folder");
  EXPECT_EQ(pickers[0].second, playback());
  EXPECT_EQ(config().playback_dir, playback());
  EXPECT_EQ(reply.parsed()["playbackDir"], playback().string());

  pick = chosen;
  reply = send({{"cmd", "pickFolder"}});
  EXPECT_EQ(config().playback_dir, chosen);
  EXPECT_EQ(reply.parsed()["playbackDir"], chosen.string());
  EXPECT_EQ(reply.parsed()["replayCount"], 1);

  // A folder that is gone is no place to start: the nearest one above it that is still there
  // is (not the picker's "Recent"); the title follows the language.
  edit_config([&](Config& c) {
    // None of these three levels exists below the temporary folder, so the search has to climb
    // past all of them to reach it.
    c.playback_dir = tmp / "gone" / "steamapps" / "PLAYBACK";
    c.language = "de";
  });
  pick.reset();
  send({{"cmd", "pickFolder"}});
  ASSERT_EQ(pickers.size(), 3u);
  EXPECT_EQ(pickers[2].second, tmp.path());
  // The 2 selects German, the language stored just above, so the title has to be looked up when
  // the command runs.
  EXPECT_EQ(pickers[2].first, i18n::text(i18n::Key::kSettingsFolderDialogTitle, 2));

  // The choice is lost when the save fails: the answer names the folder still in the config, even
  // though that one does not exist.
  fail_config_saves_for_test("read-only file system");
  pick = chosen;
  reply = send({{"cmd", "pickFolder"}});
  expect_logged("failed to save playback dir: read-only file system");
  EXPECT_EQ(reply.parsed()["playbackDir"], (tmp / "gone" / "steamapps" / "PLAYBACK").string());
}

TEST_F(BridgeTest, OpenFolderOpensAnExistingReplayFolderAndOpenConfigFolderTheDataFolder) {
  EXPECT_EQ(send({{"cmd", "openFolder"}}).body, "{}");
  EXPECT_EQ(send({{"cmd", "openConfigFolder"}}).body, "{}");
  EXPECT_EQ(folders_opened, (std::vector<std::filesystem::path>{playback(), tmp / "data"}));

  // A folder that is not there is not opened; the page hears why, to tell the player.
  std::filesystem::remove_all(playback());
  folders_opened.clear();
  // The first round finds nothing at the path and the second finds a plain file there, written at
  // the end of the first. Existing is not enough, it has to be a folder.
  for (int round = 0; round < 2; ++round) {
    const auto reply = send({{"cmd", "openFolder"}});
    EXPECT_EQ(reply.status, 404) << round;
    EXPECT_EQ(reply.parsed()["message"], "folder") << round;
    write_file(playback(), "a file, not a folder");
  }
  EXPECT_TRUE(folders_opened.empty());
  expect_logged("replay folder does not exist: " + playback().string());
}

TEST_F(BridgeTest, OpenSiteOpensSitePathsAndHttpsAddressesOnly) {
  struct Case {
    json path;  // null: no member
    std::string base;
    std::optional<std::string> opened;
    std::string logged;
  };
  // Slashes at the end of the base are trimmed before the path is added, and a path that is
  // missing or not text becomes a single slash. The check for https is case sensitive and applies
  // to the finished address, so in the last row even a plain site path is refused, because the
  // test site runs on http.
  const Case cases[] = {
      {"/support", "https://tallyhawk.gg//", "https://tallyhawk.gg/support", ""},
      {nullptr, "https://tallyhawk.gg", "https://tallyhawk.gg/", ""},
      {5, "https://tallyhawk.gg", "https://tallyhawk.gg/", ""},
      {"https://other.example/x?y=1", "https://tallyhawk.gg", "https://other.example/x?y=1", ""},
      {"//evil.example/x", "https://tallyhawk.gg", std::nullopt,
       "ignored a link that is not https (//evil.example/x)"},
      {"javascript:alert(1)", "https://tallyhawk.gg", std::nullopt,
       "ignored a link that is not https (javascript)"},
      {"HTTPS://other.example", "https://tallyhawk.gg", std::nullopt,
       "ignored a link that is not https (HTTPS)"},
      {"/account", site_url(), std::nullopt, "ignored a link that is not https (http)"},
  };
  for (const auto& c : cases) {
    // The base comes from the config and is changed for each row, which works because the command
    // reads the config when it runs.
    edit_config([&](Config& cfg) { cfg.api_base_url = c.base; });
    urls_opened.clear();
    json message{{"cmd", "openSite"}};
    if (!c.path.is_null()) message["path"] = c.path;
    // An ignored link gets the same empty answer as an opened one; the difference shows in the
    // browser calls and in the log.
    EXPECT_EQ(send(message).body, "{}");
    EXPECT_EQ(urls_opened, c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{})
        << c.path.dump();
    // For an address with a scheme only the part before the colon is logged; the one without a
    // colon appears in full.
    if (!c.logged.empty()) expect_logged(c.logged);
  }
}

TEST_F(BridgeTest, DownloadReplayAnswersWithTheSavedNameOrTheReason) {
  struct Case {
    json replay;
    json answer;  // scripted for /replays/42/download; null: the site answers by itself
    int status;
    json body;
  };
  // A success answers with the name from the Content-Disposition header. A 429 becomes the word
  // limit, and the other failures here give the HTTP status as text, under 409 in either case.
  const Case cases[] = {
      {42,
       {{"status", 200},
        {"body", "replay bytes"},
        {"contentType", "application/octet-stream"},
        {"headers", {{"Content-Disposition", "attachment; filename=\"final.rec\""}}}},
       200,
       {{"name", "final.rec"}}},
      {42, {{"status", 429}, {"retryAfter", 60}}, 409, {{"message", "limit"}}},
      {42, {{"status", 500}}, 409, {{"message", "HTTP 500"}}},
      {"42", nullptr, 409, {{"message", "HTTP 404"}}},  // not a number: replay 0, unknown to the site
      {-1, nullptr, 409, {{"message", "HTTP 404"}}},
  };
  for (const auto& c : cases) {
    if (!c.answer.is_null()) script("/replays/42/download", c.answer);
    const auto reply = send({{"id", 5}, {"cmd", "downloadReplay"}, {"replay", c.replay}});
    EXPECT_EQ(reply.status, c.status) << c.replay.dump();
    EXPECT_EQ(reply.parsed(), c.body) << c.replay.dump();
  }
  EXPECT_EQ(read_file(playback() / "final.rec"), "replay bytes");
  // Two rows end up at replay 0: the one with a text instead of a number and the one with -1.
  EXPECT_EQ(journal("/replays/0/download").size(), 2u);

  script("/replays/42/download", {{"close", true}});
  const auto dropped = send({{"cmd", "downloadReplay"}, {"replay", 42}});
  EXPECT_EQ(dropped.status, 409);
  EXPECT_FALSE(dropped.parsed()["message"].get<std::string>().empty());

  // With the replay folder gone the reason is the fixed word folder, which the page can tell apart
  // from an HTTP status.
  std::filesystem::remove_all(playback());
  const auto no_folder = send({{"cmd", "downloadReplay"}, {"replay", 42}});
  EXPECT_EQ(no_folder.status, 409);
  EXPECT_EQ(no_folder.parsed(), json({{"message", "folder"}}));
}

TEST_F(BridgeTest, ReportSendsTheWordsAndTheLogTailOnlyWhenAskedWithJsonTrue) {
  // 5,000 lines of 100 bytes: the tail starts with the first whole line of its last 190,000 bytes.
  std::string big;
  // Starting at 100000 keeps each number at six digits, so the part before the filler is 25 bytes,
  // the filler is 74 and the line break makes it 100. Line i therefore starts at byte 100 * i.
  for (int i = 0; i < 5000; ++i) {
    std::string line = "[1700000000] line " + std::to_string(100000 + i) + " ";
    line.resize(99, 'x');
    big += line + "\n";
  }
  write_file(tmp / "data" / "uploader.log", big);

  struct Case {
    json attach;  // null: no member
    bool with_log;
  };
  // What the player reads before sending is what a report would carry, and reading it sends nothing.
  control("journal/clear");
  const auto preview = send({{"cmd", "reportPreview"}});
  EXPECT_EQ(preview.status, 200);
  const auto shown = preview.parsed()["log"].get<std::string>();
  EXPECT_TRUE(shown.starts_with("[1700000000] line 103101 ")) << shown.substr(0, 40);
  EXPECT_TRUE(shown.ends_with("[1700000000] line 104999 " + std::string(74, 'x') + "\n"));
  // The preview also writes no log entry, or the player would be changing the very text being
  // shown.
  EXPECT_EQ(read_file(tmp / "data" / "uploader.log"), big);
  EXPECT_TRUE(journal("/api/app/report").empty());

  // The row that attaches the log is last. It adds a line to the log, so the size on which its
  // tail is computed holds for one such row.
  const Case cases[] = {{nullptr, false}, {"true", false}, {1, false}, {false, false}, {true, true}};
  for (const auto& c : cases) {
    control("journal/clear");
    json message{{"id", 8}, {"cmd", "report"}, {"message", "  it broke\n"}};
    if (!c.attach.is_null()) message["attachLog"] = c.attach;
    const auto reply = send(message);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.parsed(), json({{"ok", true}}));
    const auto sent = journal("/api/app/report");
    ASSERT_EQ(sent.size(), 1u);
    const auto& form = sent[0]["form"];
    // The log is a third field and is left out entirely when not asked for, not sent empty. The
    // check stops the test before an index past the end is used.
    ASSERT_EQ(form.size(), c.with_log ? 3u : 2u) << c.attach.dump();
    // The words arrive with their leading spaces and final line break; nothing is trimmed on the
    // way.
    EXPECT_EQ(form[0], json({{"name", "message"}, {"value", "  it broke\n"}}));
    EXPECT_EQ(form[1], json({{"name", "version"}, {"value", kVersion}}));
    if (!c.with_log) continue;
    const auto tail = form[2]["value"].get<std::string>();
    // The log is now 500,000 bytes and the announcing line; line 3101 is the first that starts
    // inside the last 190,000 bytes.
    EXPECT_TRUE(tail.starts_with("[1700000000] line 103101 ")) << tail.substr(0, 40);
    EXPECT_TRUE(tail.ends_with("] problem report: sending the log with it\n"));
  }

  // A short log goes whole; the site's refusal comes back untouched.
  write_file(tmp / "data" / "uploader.log", big.substr(0, 100'000));
  script("/api/app/report", {{"status", 429}, {"body", R"({"message":"report limit reached"})"}});
  // Sent without a message member: the form still has its three fields in the same order, so the
  // log is again at index 2.
  const auto limited = send({{"cmd", "report"}, {"attachLog", true}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, R"({"message":"report limit reached"})");
  // Takes the last request, because the one from the final row of the table is still in the
  // journal.
  const auto tail = journal("/api/app/report").back()["form"][2]["value"].get<std::string>();
  // 100,000 bytes are below the limit, so nothing is cut at the front. Only the start is compared,
  // since the announcing line follows.
  EXPECT_TRUE(tail.starts_with(big.substr(0, 100'000)));
}

TEST_F(BridgeTest, ShowFileSelectsAPlainNameOfAnExistingFileOnly) {
  // The files for the refused names are really there, apart from missing.rec, so a refusal comes
  // from the form of the name and not from a file that was not found.
  write_file(playback() / "Kestrel vs Ali.rec", "x");
  write_file(playback() / "..hidden.rec", "x");
  write_file(playback() / "sub\\x.rec", "x");  // an ordinary name here, a path on Windows
  std::filesystem::create_directories(playback() / "sub");
  write_file(playback() / "sub" / "x.rec", "x");
  write_file(tmp / "outside.rec", "x");

  // Two dots at the start, a slash or a backslash rule a name out, the backslash on every system.
  // A folder is refused although it exists, and a name that is not text is treated like none.
  const std::pair<json, bool> cases[] = {
      {"Kestrel vs Ali.rec", true},
      {"..hidden.rec", false},
      {"../outside.rec", false},
      {"sub/x.rec", false},
      {"sub\\x.rec", false},
      {"missing.rec", false},
      {"sub", false},
      {"", false},
      {5, false},
      {nullptr, false},
  };
  for (const auto& [name, shown] : cases) {
    files_shown.clear();
    json message{{"cmd", "showFile"}};
    if (!name.is_null()) message["name"] = name;
    // The page gets the same empty answer whether or not the file was shown.
    EXPECT_EQ(send(message).body, "{}") << name.dump();
    EXPECT_EQ(files_shown.size(), shown ? 1u : 0u) << name.dump();
  }
  send({{"cmd", "showFile"}, {"name", "Kestrel vs Ali.rec"}});
  // The last row cleared the list and added nothing, so this is the one call just made, with the
  // name joined to the replay folder.
  EXPECT_EQ(files_shown, std::vector<std::filesystem::path>{playback() / "Kestrel vs Ali.rec"});
}

TEST_F(BridgeTest, SignInAsksTheInterfaceThreadFromAThreadOfItsOwn) {
  EXPECT_EQ(send({{"id", 4}, {"cmd", "signIn"}}).body, "{}");
  // The command itself only posts the request; the answer is an empty object and says nothing
  // about how the sign-in went.
  EXPECT_EQ(signals.others(), std::vector<WakeSignal>{WakeSignal::sign_in_request});
}

TEST_F(BridgeTest, SignOutRemovesTheTokenAndAnswersWithTheSnapshot) {
  // If the config cannot be saved, the token stays stored and the answer must still say connected,
  // or the page would claim a sign-out that did not happen.
  fail_config_saves_for_test("No space left on device");
  auto reply = send({{"cmd", "signOut"}});
  expect_logged("failed to sign out: No space left on device");
  EXPECT_EQ(reply.parsed()["account"], "connected");
  fail_config_saves_for_test(std::nullopt);

  // Set beforehand to show that signing out by hand clears it. Otherwise the page would blame an
  // update for what the player chose.
  edit_config([](Config& c) { c.signed_out_by_update = true; });
  reply = send({{"cmd", "signOut"}});
  EXPECT_EQ(config().api_token, std::nullopt);
  EXPECT_EQ(reply.parsed()["account"], "signedOut");
  EXPECT_EQ(reply.parsed()["signedOutByUpdate"], false);
  expect_logged("signed out from the main window");
  // The token must not appear in the log, whose tail can be sent with a problem report.
  EXPECT_EQ(log().find(testing::kLinkedToken), std::string::npos);
}

TEST_F(BridgeTest, AccountStateIsTheFirstThatApplies) {
  struct Case {
    std::string name;
    std::optional<std::string> token;
    bool signed_out_by_update;
    std::optional<std::string> rejected, unlinked;
    bool hold;
    std::string account;
    bool shows_signed_out_by_update;
  };
  const std::string t = testing::kLinkedToken;
  // Rows set several conditions at once to fix the order: no token, then rejected, then not
  // linked, then paused, then connected. A mark counts only for the token it was made for, so old
  // has no effect. An empty token is the same as none, and the update flag is shown only while
  // there is no token.
  const Case cases[] = {
      {"no token", std::nullopt, false, t, t, true, "signedOut", false},
      {"signed out by an update", std::nullopt, true, std::nullopt, std::nullopt, false, "signedOut", true},
      {"empty token", "", true, std::nullopt, std::nullopt, false, "signedOut", true},
      {"refused", t, true, t, t, true, "rejected", false},
      {"another token refused", t, false, "old", std::nullopt, false, "connected", false},
      {"no profile", t, false, std::nullopt, t, true, "notLinked", false},
      {"limit", t, false, "old", "old", true, "paused", false},
      {"all well", t, false, std::nullopt, std::nullopt, false, "connected", false},
  };
  for (const auto& c : cases) {
    // Needed for each row, because a mark or a hold from the one before would win over a state
    // further down the order.
    clear_process_state();
    edit_config([&](Config& cfg) {
      cfg.api_token = c.token;
      cfg.signed_out_by_update = c.signed_out_by_update;
    });
    if (c.rejected) mark_token_rejected(*c.rejected);
    if (c.unlinked) mark_token_unlinked(*c.unlinked);
    if (c.hold) upload::upload_limit().hold_uploads(600);
    const auto reply = send({{"cmd", "state"}});
    EXPECT_EQ(reply.parsed()["account"], c.account) << c.name;
    EXPECT_EQ(reply.parsed()["signedOutByUpdate"], c.shows_signed_out_by_update) << c.name;
  }
}

TEST_F(BridgeTest, SnapshotTellsThePageTheSettingsAndTheStatus) {
  // Three of the six count as replays: a.rec, B.REC and temp.rec. The extension is compared
  // without regard to case and must be the last one, and a file named just rec has none.
  for (const auto* name : {"a.rec", "B.REC", "temp.rec", "notes.txt", "rec", "x.rec.bak"})
    write_file(playback() / name, "x");
  entry.command = "\"/opt/th/tallyhawk-uploader\" --autostart";
  upload::game_recording() = true;
  // Seven files with one step done give the done 1 and total 7 expected below.
  upload::backlog().start(7);
  upload::backlog().advance();

  const auto reply = send({{"id", 1}, {"cmd", "state"}});
  EXPECT_EQ(reply.status, 200);
  const json s = reply.parsed();
  // The order of this list is part of the check, since JSON arrays compare element by element,
  // while the order of members in an object does not matter.
  json expected_languages = json::array();
  for (const auto& [code, name] : std::vector<std::pair<std::string, std::string>>{{"ru", "Русский"},
                                                                                   {"en", "English"},
                                                                                   {"de", "Deutsch"},
                                                                                   {"uk", "Українська"},
                                                                                   {"fr", "Français"},
                                                                                   {"es", "Español"},
                                                                                   {"pl", "Polski"},
                                                                                   {"kk", "Қазақша"},
                                                                                   {"be", "Беларуская"},
                                                                                   {"zh", "中文"},
                                                                                   {"ko", "한국어"},
                                                                                   {"nl", "Nederlands"},
                                                                                   {"da", "Dansk"},
                                                                                   {"ar", "العربية"},
                                                                                   {"ja", "日本語"},
                                                                                   {"tr", "Türkçe"}})
    expected_languages.push_back({{"code", code}, {"name", name}});

  // Compared as a whole, so a member added to the snapshot has to be added here too. The log is
  // built with the same call and limit, so the uploads of other tests in the process do not
  // disturb it.
  const json expected = {
      {"lang", "en"},
      {"languages", expected_languages},
      {"account", "connected"},
      {"gameRecording", true},
      {"signedOutByUpdate", false},
      {"site", site_url()},
      {"playbackDir", playback().string()},
      {"replayCount", 3},
      {"autostart", true},
      {"version", kVersion},
      {"store", false},
      {"systemPackage", false},
      {"system", platform::runs_on_windows() ? "windows" : "linux"},
      {"update", nullptr},
      {"updateReady", false},
      {"storeUpdate", false},
      {"storeInstalling", false},
      {"log", upload::recent_uploads_text(200, i18n::kEnglish)},
      {"backlog", {{"done", 1}, {"total", 7}}},
  };
  EXPECT_EQ(s, expected) << s.dump(2);
  // Written compactly.
  EXPECT_EQ(reply.body.find(", "), std::string::npos);
  EXPECT_EQ(reply.body.find("\": "), std::string::npos);

  upload::backlog().finish();
  std::filesystem::remove_all(playback());
  // A missing folder gives null and not 0, so the page can tell it from an empty one. A finished
  // backlog is null as well.
  const json after = snapshot();
  EXPECT_TRUE(after["replayCount"].is_null());
  EXPECT_TRUE(after["backlog"].is_null());
}

TEST_F(BridgeTest, SnapshotLogShowsTheNewestTwoHundredUploadsAndCountsThemAll) {
  char name[32];
  for (int i = 0; i < 250; ++i) {
    // Padding to three digits keeps one name from being part of another, so the searches below
    // cannot match by accident.
    std::snprintf(name, sizeof name, "r%03d.rec", i);
    upload::add_activity(name, upload::ActivityUploaded{false});
  }
  const auto text = snapshot()["log"].get<std::string>();
  // The names stop at r249, so 250 can come only from the total. The newest 200 of them are r050
  // to r249, which makes r049 the first one left out.
  EXPECT_NE(text.find("250"), std::string::npos);
  EXPECT_NE(text.find("r249.rec"), std::string::npos);
  EXPECT_NE(text.find("r050.rec"), std::string::npos);
  EXPECT_EQ(text.find("r049.rec"), std::string::npos);
  EXPECT_EQ(text.find("r000.rec"), std::string::npos);
}

}  // namespace
}  // namespace tallyhawk::bridge
