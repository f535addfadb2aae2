// The real engine (watcher, worker, uploads) against the local development site over loopback.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "account/token_marks.h"
#include "common/utf8_path.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "platform/file_hold.h"
#include "platform/folder_watch.h"
#include "shell/config.h"
#include "shell/identity.h"
#include "shell/paths.h"
#include "site/site_client.h"
#include "support/devsite.h"
#include "support/temp_dir.h"
#include "upload/limit.h"
#include "upload/replay_upload.h"
#include "upload/worker.h"

namespace tallyhawk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DevSite;
using testing::eventually;
using testing::read_file;
using testing::TempDir;

std::string random_content(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

void write_replay_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string sha256_hex(std::string_view bytes) {
  platform::Sha256 sha;
  sha.update(bytes);
  const auto d = sha.finish();
  return text::to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

class RecordingSignals final : public WakeSignals {
 public:
  void post(WakeSignal s) override {
    std::lock_guard g(mutex);
    posted.push_back(s);
  }
  int count(WakeSignal s) {
    std::lock_guard g(mutex);
    return static_cast<int>(std::count(posted.begin(), posted.end(), s));
  }
  std::mutex mutex;
  std::vector<WakeSignal> posted;
};

class EngineTest : public ::testing::Test {
 protected:
  static constexpr double kSpeed = 20;  // one program second is 50 ms

  void SetUp() override {
    std::filesystem::create_directories(replays);
    token_marks().rejected.clear();
    token_marks().unlinked.clear();
    upload::data_dir_unwritable() = false;
  }

  void TearDown() override {
    stop = true;
    if (worker_thread.joinable()) worker_thread.join();
  }

  // Signed in with `token` (none: signed out), watching `folder` (by default the test's replays).
  void configure(const std::optional<std::string>& token, const std::optional<std::filesystem::path>& folder = {}) {
    Config c = Config::defaults();
    c.api_base_url = site.base_url() + "/";
    c.api_token = token;
    c.playback_dir = folder.value_or(replays);
    c.autostart_default_applied = c.fresh_signin_applied = true;
    ASSERT_TRUE(c.save().has_value());
  }

  void start_worker() { start_worker_on(clock); }
  void start_worker_on(Clock& worker_clock) {
    worker_thread = std::thread([this, &worker_clock] {
      upload::WorkerEnv env{
          .clock = worker_clock,
          .signals = signals,
          .limit = limit,
          .marks = marks,
          .game_recording = recording,
          .open_in_browser =
              [this](const std::string& url) {
                std::lock_guard g(opened_mutex);
                opened.push_back(url);
              },
          .is_held = [](const std::filesystem::path& p) { return platform::is_held_by_writer(p); },
          .watch_folder =
              [this](const std::filesystem::path& folder, std::function<void(platform::WatchEvent)> deliver)
              -> std::expected<std::unique_ptr<platform::FolderWatch>, std::string> {
                if (watch_refused) return std::unexpected(*watch_refused);
                if (fake_watch) {
                  std::lock_guard g(fake_mutex);
                  fake_deliver = std::move(deliver);
                  return std::make_unique<platform::FolderWatch>();
                }
                return platform::watch_folder(folder, std::move(deliver));
              },
          .stop = &stop,
      };
      upload::UploaderWorker worker(env);
      worker.run();
    });
  }

  std::string log() const { return read_file(tmp / "data" / "uploader.log"); }
  int log_count(const std::string& part) const {
    const auto text = log();
    int n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
  }
  bool wait_log(const std::string& part, std::chrono::milliseconds timeout = 20s) const {
    return eventually([&] { return log().find(part) != std::string::npos; }, timeout);
  }
  bool wait_uploads(std::size_t n, std::chrono::milliseconds timeout = 20s) {
    return eventually([&] { return site.uploads().size() >= n; }, timeout);
  }
  // The digests of every file part that reached the upload endpoint, accepted or not.
  std::vector<std::string> sent_digests() {
    std::vector<std::string> out;
    for (const auto& r : site.requests("/api/replays"))
      for (const auto& part : r["parts"]) out.push_back(part["sha256"].get<std::string>());
    return out;
  }
  // The finished matches kept aside, as file name -> content.
  std::map<std::string, std::string> kept_copies() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(upload::pending_copies_dir(), ec))
      if (upload::is_copy_name(e.path().filename().string())) out[e.path().filename().string()] = read_file(e.path());
    return out;
  }
  bool is_kept(const std::string& content) const { return kept_copies().contains(sha256_hex(content) + ".rec"); }
  // A match as the game plays it: temp.rec written whole and let go, then kept aside by the
  // uploader before the next match may reuse the name.
  void play_match(const std::string& content) {
    write_replay(replays / "temp.rec", content);
    ASSERT_TRUE(eventually([&] { return is_kept(content); }, 20s)) << log();
  }
  // A case of a table begins as if it were a test of its own: no worker, no files, a fresh site.
  void start_afresh() {
    TearDown();
    stop = false;
    std::filesystem::remove_all(replays);
    std::filesystem::remove_all(tmp / "data");
    std::filesystem::create_directories(replays);
    site.control_post("/__control/reset");
    SetUp();
  }
  // Every one of `contents` has been accepted by the site.
  bool wait_accepted(const std::vector<std::string>& contents, std::chrono::milliseconds timeout = 30s) {
    return eventually(
        [&] {
          const auto accepted = accepted_digests();
          return std::all_of(contents.begin(), contents.end(),
                             [&](const std::string& c) { return accepted.contains(sha256_hex(c)); });
        },
        timeout);
  }
  std::set<std::string> accepted_digests() {
    std::set<std::string> out;
    for (const auto& u : site.uploads()) out.insert(u["sha256"].get<std::string>());
    return out;
  }
  void sleep_program_seconds(double s) {
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s * 1000 / kSpeed)));
  }
  double clock_seconds_since(SteadyTime t) const {
    return std::chrono::duration<double>(clock.now() - t).count();
  }
  void write_replay(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }

  TempDir tmp;
  ScopedDataDir scoped{tmp / "data"};
  DevSite site{DEVSITE_PATH,
               {"--token", "tok-linked:linked", "--token", "tok-linked-again:linked", "--token",
                "tok-unlinked:unlinked", "--quiet"},
               tmp.path()};
  std::filesystem::path replays = tmp / "replays";
  ScaledClock clock{kSpeed};
  ScaledClock hour_in_seconds_clock{1000};
  RecordingSignals signals;
  upload::UploadLimit limit{clock};
  TokenMarks marks;
  std::atomic<bool> recording{false};
  std::mutex opened_mutex;
  std::vector<std::string> opened;
  std::atomic<bool> stop{false};
  std::optional<std::string> watch_refused;  // what the system says when it gives no watch
  // A watch that reports only what the test hands to `fake_deliver`.
  bool fake_watch = false;
  std::mutex fake_mutex;
  std::function<void(platform::WatchEvent)> fake_deliver;
  std::thread worker_thread;
};

TEST_F(EngineTest, AReplayWrittenInOneGoGoesUpOnceAfterItsQuietPeriod) {
  configure("tok-linked");
  start_worker();
  ASSERT_TRUE(wait_log("] watching " + replays.string() + "\n"));
  const std::string content = random_content(5000, 1);
  write_replay(replays / "match one.rec", content);
  const auto written = clock.now();
  ASSERT_TRUE(wait_uploads(1));
  const double elapsed = clock_seconds_since(written);
  EXPECT_GE(elapsed, 3.0);
  EXPECT_LT(elapsed, 9.0);

  // The same content under another name, and a text file, never go up.
  write_replay(replays / "copy.REC", content);
  write_replay(replays / "notes.txt", "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(6 * 1000 / kSpeed)));
  const auto uploads = site.uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["sha256"], sha256_hex(content));
  EXPECT_EQ(uploads[0]["fileName"], "match one.rec");

  const auto digest = sha256_hex(content);
  const auto replay_id = uploads[0]["replayId"].get<std::uint64_t>();
  const auto match = uploads[0]["matchId"];
  EXPECT_EQ(read_file(tmp / "data" / "state.json"),
            "{\n  \"by_hash\": {\n    \"" + digest +
                "\": {\n      \"file_name\": \"match one.rec\",\n"
                "      \"replay_id\": " +
                std::to_string(replay_id) + ",\n      \"match_id\": " + match.dump() + "\n    }\n  }\n}");
  const auto journal = read_file(tmp / "data" / "activity.tsv");
  EXPECT_TRUE(journal.ends_with("\tuploaded\tmatch one.rec\tfalse\n")) << journal;
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1);
  EXPECT_GE(signals.count(WakeSignal::status), 1);
  EXPECT_NE(log().find("] uploaded " + (replays / "match one.rec").string() + " -> replay " +
                       std::to_string(replay_id) + " (match " +
                       (match.is_null() ? std::string("None") : "Some(" + match.dump() + ")") +
                       ", already existed: false)\n"),
            std::string::npos)
      << log();
}

TEST_F(EngineTest, TempRecHeldThroughAMatchGoesUpTenSecondsAfterTheGameLetsGo) {
  configure("tok-linked");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  const std::string content = random_content(8000, 2);
  {
    std::ofstream game(replays / "temp.rec", std::ios::binary);
    game << content.substr(0, 3000) << std::flush;
    ASSERT_TRUE(wait_log("] the game is holding temp.rec - it goes up once the game lets go\n"));
    EXPECT_TRUE(recording.load());
    // The match goes on, longer than any quiet period.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(4 * 1000 / kSpeed)));
      game << content.substr(3000 + static_cast<std::size_t>(i) * 1000, 1000) << std::flush;
    }
    EXPECT_EQ(site.uploads().size(), 0u);
  }
  const auto released = clock.now();
  ASSERT_TRUE(wait_uploads(1));
  const double elapsed = clock_seconds_since(released);
  EXPECT_GE(elapsed, 10.0);
  EXPECT_LT(elapsed, 18.0);
  EXPECT_EQ(site.uploads()[0]["sha256"], sha256_hex(content));
  EXPECT_TRUE(eventually([&] { return kept_copies().empty(); }, 5s));
  EXPECT_FALSE(recording.load());
  EXPECT_EQ(log_count("the game is holding temp.rec"), 1);
  // The writer's last change usually makes temp.rec pending before the release is seen;
  // then there is nothing left to queue and no line for it.
  EXPECT_LE(log_count("the game has let go of temp.rec"), 1);
  EXPECT_EQ(log_count("] uploading "), 1);
}

TEST_F(EngineTest, TempRecReusedByTheNextMatchBeforeItsUploadSendsTheCopyTakenAside) {
  configure("tok-linked");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  const std::string first = random_content(6000, 3), second = random_content(2000, 4);
  play_match(first);
#ifndef _WIN32  // Windows keeps files private through the profile folder's access list
  EXPECT_EQ(testing::permissions_of(upload::pending_copies_dir() / (sha256_hex(first) + ".rec")), 0600u);
  EXPECT_EQ(testing::permissions_of(upload::pending_copies_dir()), 0700u);
#endif
  EXPECT_EQ(site.uploads().size(), 0u);
  write_replay(replays / "temp.rec", second);
  ASSERT_TRUE(wait_log("] temp.rec was reused by another match - uploading the copy taken beforehand\n"));
  ASSERT_TRUE(wait_uploads(2));
  const auto uploads = site.uploads();
  EXPECT_EQ(uploads[0]["sha256"], sha256_hex(first));
  EXPECT_EQ(uploads[0]["fileName"], "temp.rec");
  EXPECT_EQ(uploads[1]["sha256"], sha256_hex(second));
  EXPECT_TRUE(eventually([&] { return kept_copies().empty(); }, 5s));
}

TEST_F(EngineTest, ServerErrorsAreRetriedEightTimesOnAFixedSchedule) {
  configure("tok-linked");
  const auto file = replays / "a.rec";
  write_replay(file, random_content(3000, 5));
  site.script("/api/replays", {{"status", 503}}, 8);
  ManualClock manual;
  const auto outcome = upload::upload_replay(Config::load(), file, manual);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, upload::UploadError::Kind::failed);
  EXPECT_EQ(manual.slept(), 126s);
  std::string expected;
  int n = 1;
  for (const char* delay : {"2s", "4s", "8s", "16s", "32s", "32s", "32s"}) {
    EXPECT_EQ(log_count("] upload attempt " + std::to_string(n++) + "/8 for " + file.string() + " failed (" +
                        outcome.error().text + "), retrying in " + delay + "\n"),
              1)
        << log();
  }
  EXPECT_EQ(log_count("upload attempt 8/8"), 0);
  EXPECT_EQ(site.requests("/api/replays").size(), 8u);

  // A dropped connection, then an answer: one retry line and the response.
  site.script("/api/replays", {{"close", true}});
  const auto recovered = upload::upload_replay(Config::load(), file, manual);
  ASSERT_TRUE(recovered.has_value()) << recovered.error().text;
  EXPECT_EQ(manual.slept(), 128s);
}

TEST_F(EngineTest, AnswersAreClassifiedAndLimitHoldsTakeTheirLengthFromRetryAfter) {
  configure("tok-linked");
  const auto file = replays / "a.rec";
  write_replay(file, random_content(3000, 6));
  struct Case {
    json answer;
    upload::UploadError::Kind kind;
    std::optional<std::uint64_t> retry_after;
    std::uint64_t hold;
    std::string text;
  };
  using K = upload::UploadError::Kind;
  const Case cases[] = {
      {{{"status", 429}, {"retryAfter", "120"}}, K::rate_limited, 120, 120, "HTTP 429 Too Many Requests"},
      {{{"status", 429}, {"retryAfter", " 7200 "}},
       K::rate_limited,
       7200,
       3600,
       "HTTP 429 Too Many Requests"},
      {{{"status", 429}, {"retryAfter", "0"}}, K::rate_limited, 0, 300, "HTTP 429 Too Many Requests"},
      {{{"status", 429}, {"retryAfter", "Wed, 21 Oct 2026 07:28:00 GMT"}},
       K::rate_limited,
       std::nullopt,
       300,
       "HTTP 429 Too Many Requests"},
      {{{"status", 401}, {"body", {{"message", "token revoked"}}}},
       K::rejected,
       std::nullopt,
       0,
       "token revoked"},
      {{{"status", 403}}, K::rejected, std::nullopt, 0, "HTTP 403 Forbidden"},
      {{{"status", 409}}, K::not_linked, std::nullopt, 0, "HTTP 409 Conflict"},
      {{{"status", 404}, {"body", "<html>nope</html>"}}, K::failed, std::nullopt, 0, "HTTP 404 Not Found"},
      {{{"status", 200}, {"body", {{"replayId", 5}}}},
       K::failed,
       std::nullopt,
       0,
       "parsing response: missing field `alreadyExisted`"},
      {{{"status", 200}, {"body", ""}}, K::failed, std::nullopt, 0, "parsing response: "},
  };
  for (const auto& c : cases) {
    site.script("/api/replays", c.answer);
    ManualClock manual;
    const auto outcome = upload::upload_replay(Config::load(), file, manual);
    ASSERT_FALSE(outcome.has_value()) << c.answer.dump();
    EXPECT_EQ(outcome.error().kind, c.kind) << c.answer.dump();
    EXPECT_TRUE(outcome.error().text.starts_with(c.text)) << outcome.error().text;
    EXPECT_EQ(manual.slept(), 0ms) << "final answers are not retried";
    if (c.kind == K::rate_limited) {
      EXPECT_EQ(outcome.error().retry_after, c.retry_after) << c.answer.dump();
      upload::UploadLimit fresh(manual);
      EXPECT_EQ(fresh.hold_uploads(outcome.error().retry_after), c.hold);
    }
  }
  // Not kept: id 0, no match.
  site.script("/api/replays", {{"status", 200},
                               {"body", {{"replayId", 0}, {"matchId", nullptr}, {"alreadyExisted", false}}}});
  ManualClock manual;
  const auto kept = upload::upload_replay(Config::load(), file, manual);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->replay_id, 0u);
  EXPECT_FALSE(kept->match_id.has_value());
  // A vanished file is not retried.
  std::filesystem::remove(file);
  const auto gone = upload::upload_replay(Config::load(), file, manual);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().text.starts_with("reading " + file.string() + ": ")) << gone.error().text;
}

TEST_F(EngineTest, AnAnswerTooLargeToHoldIsCutOffWithAClearText) {
  configure("tok-linked");
  const auto file = replays / "a.rec";
  write_replay(file, random_content(3000, 7));
  // Far beyond what the program keeps of an answer; the site makes it while sending.
  constexpr std::uint64_t kHuge = std::uint64_t{256} << 20;
  const std::string too_large = "the answer is larger than 4 MiB";
  using K = upload::UploadError::Kind;
  struct Case {
    int status;
    K kind;
    std::string text;
  };
  // An accepted upload whose answer cannot be read fails for good; a refusal still counts by its
  // status, with the status's text.
  const Case cases[] = {
      {200, K::failed, "parsing response: " + too_large},
      {409, K::not_linked, "HTTP 409 Conflict"},
      {404, K::failed, "HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    site.script("/api/replays", {{"status", c.status}, {"bodyBytes", kHuge}});
    ManualClock manual;
    const auto outcome = upload::upload_replay(Config::load(), file, manual);
    ASSERT_FALSE(outcome.has_value()) << c.status;
    EXPECT_EQ(outcome.error().kind, c.kind) << c.status;
    EXPECT_EQ(outcome.error().text, c.text) << c.status;
    EXPECT_EQ(manual.slept(), 0ms) << c.status;
  }
  // The page's site requests read it like a failed transfer, with the reason.
  site.script("/api/app/home", {{"status", 200}, {"bodyBytes", kHuge}});
  const auto page = site::site_request("GET", "/api/app/home?lang=en");
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(page.body, json({{"message", too_large}}).dump());

  // Each read stopped soon after the limit instead of taking in what was offered.
  for (const std::string path : {"/api/replays", "/api/app/home"}) {
    json entries;
    ASSERT_TRUE(eventually(
        [&] {
          entries = site.requests(path);
          for (const auto& e : entries)
            if (!e.contains("sentBytes")) return false;
          return true;
        },
        20s))
        << entries.dump();
    for (const auto& e : entries)
      EXPECT_LT(e["sentBytes"].get<std::uint64_t>(), std::uint64_t{64} << 20) << path;
  }
}

TEST_F(EngineTest, ALongerHoldIsNeverShortened) {
  ManualClock manual;
  upload::UploadLimit hold(manual);
  EXPECT_EQ(hold.hold_uploads(std::nullopt), 300u);
  manual.advance(100s);
  EXPECT_EQ(hold.hold_uploads(60), 200u);
  EXPECT_EQ(upload::whole_seconds(*hold.limit_remaining()), 200u);
  EXPECT_EQ(hold.hold_uploads(1000), 1000u);
  manual.advance(1000s);
  EXPECT_FALSE(hold.limit_remaining().has_value());
  EXPECT_TRUE(hold.take_passed_hold());
  EXPECT_FALSE(hold.take_passed_hold());
}

TEST_F(EngineTest, AScanGoesOldestFirstAndStopsAtTheLimitThenResumesAfterTheReset) {
  configure("tok-linked");
  const auto now = std::filesystem::file_time_type::clock::now();
  const std::vector<std::string> names{"d.rec", "c.rec", "b.rec", "a.rec"};  // d is the oldest
  for (std::size_t i = 0; i < names.size(); ++i) {
    write_replay(replays / names[i], random_content(2000, 10 + static_cast<unsigned>(i)));
    std::filesystem::last_write_time(replays / names[i],
                                     now - std::chrono::minutes(10 - static_cast<int>(i)));
  }
  site.control_post("/__control/limits", {{"uploadsPerHour", 2}});
  // The site's own Retry-After would be long; answer the third upload with a short one.
  site.script("/api/replays",
              {{"status", 200}, {"body", {{"replayId", 91}, {"matchId", 1}, {"alreadyExisted", false}}}}, 2);
  site.script("/api/replays", {{"status", 429}, {"retryAfter", "4"}});
  start_worker();
  ASSERT_TRUE(wait_log(
      "] stopping this scan - the site's upload limit is spent, the rest will follow when it resets\n"));
  ASSERT_TRUE(wait_log("for 4s\n"));
  const auto requests = site.requests("/api/replays");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["parts"][0]["filename"], "d.rec");
  EXPECT_EQ(requests[1]["parts"][0]["filename"], "c.rec");
  EXPECT_EQ(requests[2]["parts"][0]["filename"], "b.rec");
  ASSERT_TRUE(wait_log("] the site's upload limit has reset - scanning the folder for what is still owed\n"));
  ASSERT_TRUE(wait_uploads(2));
  const auto after = site.requests("/api/replays");
  ASSERT_GE(after.size(), 5u);
  EXPECT_EQ(after[3]["parts"][0]["filename"], "b.rec");
  EXPECT_EQ(after[4]["parts"][0]["filename"], "a.rec");
}

TEST_F(EngineTest, ContentListedAsDownloadedIsNeverSent) {
  configure("tok-linked");
  const std::string content = random_content(3000, 20);
  write_replay(replays / "downloaded.rec", content);
  testing::write_file(tmp / "data" / "downloaded.txt", "0000\n" + sha256_hex(content) + "  \r\n");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(5 * 1000 / kSpeed)));
  EXPECT_EQ(site.requests("/api/replays").size(), 0u);
  EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "state.json"));
}

TEST_F(EngineTest, AnAccountWithoutProfileHoldsUntilTheRecheckFindsOneLinked) {
  configure("tok-unlinked");
  write_replay(replays / "waiting.rec", random_content(3000, 30));
  start_worker();
  ASSERT_TRUE(
      wait_log("] this account has no player profile linked on the site - opening the page to link one\n"));
  ASSERT_TRUE(
      wait_log("] stopping this scan - no player profile is linked yet, the rest will follow once one is\n"));
  EXPECT_NE(log().find("] holding " + (replays / "waiting.rec").string() +
                       " - no player profile is linked to this account yet\n"),
            std::string::npos);
  {
    std::lock_guard g(opened_mutex);
    EXPECT_EQ(opened, std::vector<std::string>{site.base_url() + "/account#linked-player"});
  }
  EXPECT_EQ(signals.count(WakeSignal::show_settings), 1);
  EXPECT_EQ(site.requests("/api/replays").size(), 0u);
  site.control_post("/__control/accounts/link", {{"account", "unlinked"}});
  ASSERT_TRUE(wait_log("] a player profile is now linked on the site - uploading what is waiting\n", 30s));
  ASSERT_TRUE(wait_uploads(1));
}

TEST_F(EngineTest, ARefusedTokenHoldsEverythingUntilANewTokenIsSaved) {
  configure("tok-unknown");
  write_replay(replays / "first.rec", random_content(3000, 40));
  start_worker();
  ASSERT_TRUE(
      wait_log("] the site does not accept this token - showing Settings so it can be reconnected\n"));
  ASSERT_TRUE(wait_log("] skipping " + (replays / "first.rec").string() +
                       " - the server rejected the current token, reconnect in Settings\n"));
  EXPECT_EQ(signals.count(WakeSignal::show_settings), 1);
  configure("tok-linked");
  ASSERT_TRUE(wait_log("] API token updated - resuming uploads\n"));
  ASSERT_TRUE(wait_uploads(1));
  const auto requests = site.requests("/api/replays");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(log().find("tok-linked"), std::string::npos);
  EXPECT_EQ(log().find("tok-unknown"), std::string::npos);
}

TEST_F(EngineTest, ASignInSavedElsewhereReachesTheWindowsWhetherItComesOrGoes) {
  configure("tok-linked");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  // `--sign-out` in a terminal beside the running copy, then a sign-in the same way.
  for (const bool signed_in : {false, true}) {
    const int before = signals.count(WakeSignal::status);
    ASSERT_TRUE(Config::update([&](Config& c) {
                  if (signed_in) c.api_token = "tok-linked";
                  else c.api_token.reset();
                }).has_value());
    EXPECT_TRUE(eventually([&] { return signals.count(WakeSignal::status) > before; }, 10s)) << signed_in;
  }
}

TEST_F(EngineTest, AnUploadRefusedWithFourOhOneIsJournaledOnceAndShowsSettingsOnce) {
  configure("tok-linked");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  site.control_post("/__control/tokens/revoke", {{"token", "tok-linked"}});
  write_replay(replays / "one.rec", random_content(3000, 50));
  write_replay(replays / "two.rec", random_content(3000, 51));
  ASSERT_TRUE(wait_log("] server rejected the API token - pausing uploads until you reconnect\n"));
  ASSERT_TRUE(eventually(
      [&] { return log_count("the server rejected the current token, reconnect in Settings") == 1; }, 10s));
  EXPECT_EQ(log_count("server rejected the API token - pausing"), 1);
  EXPECT_EQ(signals.count(WakeSignal::show_settings), 1);
  const auto journal = read_file(tmp / "data" / "activity.tsv");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;
  EXPECT_NE(journal.find("\tfailed\t"), std::string::npos);
}

}  // namespace
}  // namespace tallyhawk

namespace tallyhawk {
namespace {

// The next match rewrites temp.rec while the previous one is still being retried: the site
// must get the first match's bytes on every attempt, and the copy aside must survive until
// the site has its own content.
TEST_F(EngineTest, WhatIsSentOnEveryRetryIsExactlyTheContentThatWasHashed) {
  configure("tok-linked");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  const std::string match_a = random_content(9000, 50), match_b = random_content(5000, 51);
  site.script("/api/replays", {{"status", 503}}, 3);
  write_replay(replays / "temp.rec", match_a);
  ASSERT_TRUE(wait_log("upload attempt 1/8 for " + (replays / "temp.rec").string()));
  {
    // The next match: truncates temp.rec, writes part of its replay and keeps it open.
    std::ofstream game(replays / "temp.rec", std::ios::binary | std::ios::trunc);
    game << match_b.substr(0, 2000) << std::flush;
    ASSERT_TRUE(wait_uploads(1, 30s));
    EXPECT_EQ(site.uploads()[0]["sha256"], sha256_hex(match_a));
    game << match_b.substr(2000) << std::flush;
  }
  ASSERT_TRUE(wait_uploads(2, 30s));
  EXPECT_EQ(site.uploads()[1]["sha256"], sha256_hex(match_b));
  for (const auto& digest : sent_digests())
    EXPECT_TRUE(digest == sha256_hex(match_a) || digest == sha256_hex(match_b))
        << "a partial replay was sent";
  // The site has the replay a moment before the worker has written down its answer.
  EXPECT_TRUE(eventually(
      [&] {
        const auto state = json::parse(read_file(tmp / "data" / "state.json"), nullptr, false);
        return state.is_object() && state["by_hash"].contains(sha256_hex(match_a)) &&
               state["by_hash"].contains(sha256_hex(match_b));
      },
      10s))
      << read_file(tmp / "data" / "state.json");
}

// A match that ends while the start-up scan is still busy with retries is queued by the
// watcher that already runs, not left for a later scan.
TEST_F(EngineTest, AReplayFinishedDuringTheFirstScanIsQueued) {
  configure("tok-linked");
  write_replay(replays / "old.rec", random_content(3000, 52));
  std::filesystem::last_write_time(replays / "old.rec",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
  site.script("/api/replays", {{"status", 503}}, 4);
  start_worker();
  ASSERT_TRUE(wait_log("upload attempt 1/8 for " + (replays / "old.rec").string()));
  const std::string match = random_content(4000, 53);
  write_replay(replays / "temp.rec", match);
  ASSERT_TRUE(wait_uploads(2, 30s));
  std::vector<std::string> accepted;
  for (const auto& u : site.uploads()) accepted.push_back(u["sha256"].get<std::string>());
  EXPECT_NE(std::find(accepted.begin(), accepted.end(), sha256_hex(match)), accepted.end());
}

// A copy the site refuses for good (400) is journaled once and dropped: it is neither offered
// on every pass nor kept in the way of the matches that follow.
TEST_F(EngineTest, ACopyTheSiteRefusesForGoodIsDroppedAndNeverBlocksTheNextMatches) {
  configure("tok-linked");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  const std::string first = random_content(6000, 54), second = random_content(2000, 55),
                    third = random_content(2500, 57);
  play_match(first);
  site.script("/api/replays", {{"status", 400}, {"body", {{"message", "bad replay"}}}});
  play_match(second);
  ASSERT_TRUE(wait_log("] giving up on "));
  play_match(third);
  ASSERT_TRUE(eventually([&] { return accepted_digests().size() == 2; }, 20s)) << log();
  sleep_program_seconds(15);
  EXPECT_EQ(accepted_digests(), (std::set<std::string>{sha256_hex(second), sha256_hex(third)}));
  EXPECT_EQ(log_count("] giving up on "), 1) << log();
  const auto sent = sent_digests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), sha256_hex(first)), 1);
  EXPECT_TRUE(kept_copies().empty());
  const auto journal = read_file(tmp / "data" / "activity.tsv");
  EXPECT_NE(journal.find("\tfailed\ttemp.rec\tbad replay\n"), std::string::npos) << journal;
}

// Every match played while uploads are held reaches the site once they resume, oldest first,
// whatever holds them; with one copy slot only the first and the last match survived.
TEST_F(EngineTest, EveryMatchPlayedDuringAHoldGoesUpWhenItEnds) {
  struct Case {
    std::string name;
    std::optional<std::string> token;
    std::function<void()> enter;
    std::function<void()> leave;
  };
  const std::vector<Case> cases{
      {"upload limit", "tok-linked",
       [this] {
         write_replay(replays / "old.rec", random_content(1500, 70));
         site.script("/api/replays", {{"status", 429}, {"retryAfter", "150"}});
         ASSERT_TRUE(wait_log(" and everything after it for 150s\n"));
       },
       [] {}},
      {"no token", std::nullopt, [this] { ASSERT_TRUE(wait_log("] watching ")); },
       [this] { configure("tok-linked"); }},
      {"refused token", "tok-unknown",
       [this] { ASSERT_TRUE(wait_log("] the site does not accept this token")); },
       [this] { configure("tok-linked"); }},
      {"no player profile", "tok-unlinked",
       [this] { ASSERT_TRUE(wait_log("] this account has no player profile linked")); },
       [this] { site.control_post("/__control/accounts/link", {{"account", "unlinked"}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    limit.clear_hold();
    configure(c.token);
    start_worker();
    c.enter();
    std::vector<std::string> matches;
    for (unsigned i = 0; i < 3; ++i) {
      matches.push_back(random_content(4000 + i * 100, 71 + i));
      play_match(matches.back());
    }
    EXPECT_TRUE(std::none_of(matches.begin(), matches.end(),
                             [&](const std::string& m) { return accepted_digests().contains(sha256_hex(m)); }));
    c.leave();
    ASSERT_TRUE(eventually(
        [&] {
          const auto accepted = accepted_digests();
          return std::all_of(matches.begin(), matches.end(),
                             [&](const std::string& m) { return accepted.contains(sha256_hex(m)); });
        },
        30s))
        << log();
    std::vector<std::string> order;
    for (const auto& u : site.uploads()) order.push_back(u["sha256"].get<std::string>());
    const auto first = std::find(order.begin(), order.end(), sha256_hex(matches[0]));
    const auto second = std::find(order.begin(), order.end(), sha256_hex(matches[1]));
    EXPECT_LT(first, second) << "kept matches go up oldest first";
    EXPECT_TRUE(eventually([&] { return kept_copies().empty(); }, 10s));
  }
}

// The site fails one saved replay for minutes (eight 503s); meanwhile two matches are played in
// temp.rec. Both are kept aside while the upload waits, and both go up.
TEST_F(EngineTest, MatchesThatEndWhileAnotherUploadIsRetriedAreKept) {
  configure("tok-linked");
  write_replay(replays / "old.rec", random_content(3000, 80));
  std::filesystem::last_write_time(replays / "old.rec",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
  site.script("/api/replays", {{"status", 503}}, 8);
  start_worker();
  ASSERT_TRUE(wait_log("upload attempt 1/8 for " + (replays / "old.rec").string()));
  const std::string a = random_content(5000, 81), b = random_content(4500, 82);
  play_match(a);
  play_match(b);
  EXPECT_EQ(site.uploads().size(), 0u) << "the matches were kept while the upload was still retried";
  ASSERT_TRUE(wait_accepted({a, b}, 30s)) << log();
}

// Nothing can be written in the data directory (full, read-only, or every name taken): the
// uploader says so and uploads go on, the match held in memory instead of the disk.
TEST_F(EngineTest, UploadsGoOnWhenTheDataDirectoryCannotBeWritten) {
  configure("tok-linked");
  std::filesystem::create_directories(tmp / "data" / "state.json");
  std::filesystem::create_directories(tmp / "data" / "uploading.rec");
  testing::write_file(tmp / "data" / "pending", "not a folder");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  const std::string saved = random_content(3000, 90), match = random_content(3500, 91);
  write_replay(replays / "saved.rec", saved);
  write_replay(replays / "temp.rec", match);
  ASSERT_TRUE(wait_accepted({saved, match}, 20s)) << log();
  EXPECT_TRUE(wait_log("] failed to persist local state: "));
  EXPECT_EQ(log_count("] cannot keep copies of finished matches in "), 1);
  EXPECT_TRUE(wait_log(" (not a directory) - holding them in memory until they go up or the disk takes them\n"));
  EXPECT_TRUE(upload::data_dir_unwritable().load()) << "the player is not told";
  // Each content went up once: what is not on disk is still remembered for the cycle.
  sleep_program_seconds(10);
  EXPECT_EQ(site.requests("/api/replays").size(), 2u);
}

// temp.rec is copied aside, then the game writes more of the same match: the copy is only the
// match's beginning and must never reach the site as a replay of its own.
TEST_F(EngineTest, ATempRecWrittenFurtherAfterItsCopyNeverGoesUpAsAPrefix) {
  configure("tok-linked");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  const std::string whole = random_content(9000, 100), next = random_content(4000, 101);
  const std::string beginning = whole.substr(0, 3000);
  play_match(beginning);
  {
    std::ofstream more(replays / "temp.rec", std::ios::binary | std::ios::app);
    more << whole.substr(3000);
  }
  ASSERT_TRUE(eventually([&] { return accepted_digests().contains(sha256_hex(whole)); }, 20s)) << log();
  play_match(next);
  ASSERT_TRUE(eventually([&] { return accepted_digests().contains(sha256_hex(next)); }, 20s)) << log();
  sleep_program_seconds(5);
  const auto sent = sent_digests();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), sha256_hex(beginning)), 0) << "a prefix went up";
  EXPECT_TRUE(eventually([&] { return kept_copies().empty(); }, 10s));
}

// A site that was down for a while: what failed is offered again after a growing delay, not
// only at the next start.
TEST_F(EngineTest, AReplayThatFailedIsOfferedAgainAfterAGrowingDelay) {
  configure("tok-linked");
  site.script("/api/replays", {{"status", 503}}, 16);
  start_worker_on(hour_in_seconds_clock);
  ASSERT_TRUE(wait_log("] watching "));
  const auto file = replays / "a.rec";
  const std::string content = random_content(3000, 110);
  write_replay(file, content);
  ASSERT_TRUE(wait_log("] trying " + file.string() + " again in 1 min\n"));
  ASSERT_TRUE(wait_log("] trying " + file.string() + " again in 5 min\n"));
  ASSERT_TRUE(wait_uploads(1, 20s));
  EXPECT_EQ(site.uploads()[0]["sha256"], sha256_hex(content));
  EXPECT_EQ(log_count("] giving up on "), 2);
}

// The system gives no watch although the folder is there (the user's inotify instances are
// used up): the folder is looked at cheaply instead of starting over (a full read and an
// account check) every five seconds.
TEST_F(EngineTest, AFolderThatCannotBeWatchedIsLookedAtInstead) {
  configure("tok-linked");
  watch_refused = "Too many open files";
  write_replay(replays / "old.rec", random_content(3000, 120));
  start_worker();
  ASSERT_TRUE(wait_log("] cannot watch " + replays.string() +
                       " for changes (Too many open files) - looking at the folder every 2 s instead\n"));
  ASSERT_TRUE(wait_uploads(1));
  write_replay(replays / "new.rec", random_content(3000, 121));
  ASSERT_TRUE(wait_uploads(2));
  sleep_program_seconds(20);
  EXPECT_EQ(site.requests("/api/replays/status").size(), 1u) << "the cycle started over";
  EXPECT_EQ(log_count("cannot watch "), 1);
  EXPECT_EQ(log_count("watcher stopped"), 0);
  EXPECT_EQ(site.requests("/api/replays").size(), 2u);
}

// The system's queue of changes overflowed: which names changed is lost, so the whole folder
// is looked through again.
TEST_F(EngineTest, MissedChangesLeadToALookThroughTheWholeFolder) {
  configure("tok-linked");
  fake_watch = true;
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  write_replay(replays / "unseen.rec", random_content(3000, 125));
  sleep_program_seconds(5);
  EXPECT_EQ(site.uploads().size(), 0u);
  {
    std::lock_guard g(fake_mutex);
    fake_deliver({platform::WatchEvent::Kind::error, {}, "too many changes at once - some were missed", true});
  }
  ASSERT_TRUE(wait_log("] changes in the replay folder were missed - looking through the whole folder\n"));
  ASSERT_TRUE(wait_uploads(1));
}

#ifndef _WIN32
// The replay folder is a link, pointed at another place while the program runs.
TEST_F(EngineTest, AReplayFolderLinkPointedElsewhereIsFollowed) {
  const auto first = tmp / "library-a", second = tmp / "library-b";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  std::filesystem::remove_all(replays);
  std::filesystem::create_directory_symlink(first, replays);
  configure("tok-linked");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  std::filesystem::remove(replays);
  std::filesystem::create_directory_symlink(second, replays);
  ASSERT_TRUE(wait_log("] the replay folder " + replays.string() + " now leads to " + second.string() +
                       " - restarting the watcher there\n"));
  ASSERT_TRUE(eventually([&] { return log_count("] watching ") == 2; }, 20s));
  write_replay(second / "moved.rec", random_content(3000, 130));
  ASSERT_TRUE(wait_uploads(1));
}
#endif

#ifndef _WIN32  // links need a privilege on Windows
// Names in the replay folder that must never reach the site: a link to the program's settings
// (they hold the token) and a link that leads out of the folder. A link to a replay of the
// folder itself is only another name for it.
TEST_F(EngineTest, LinksOutOfTheFolderAndTheProgramsOwnFilesAreNeverSent) {
  configure("tok-linked");
  const std::string outside = random_content(3000, 131), own = random_content(2500, 132);
  testing::write_file(tmp / "elsewhere.rec", outside);
  write_replay(replays / "own.rec", own);
  std::filesystem::create_symlink(tmp / "data" / "config.toml", replays / "settings.rec");
  std::filesystem::create_symlink(tmp / "elsewhere.rec", replays / "outside.rec");
  std::filesystem::create_symlink(replays / "own.rec", replays / "own again.rec");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  ASSERT_TRUE(wait_uploads(1));
  std::filesystem::create_symlink(tmp / "data" / "uploader.log", replays / "later.rec");  // seen by the watcher
  ASSERT_TRUE(wait_log("] not uploading " + (replays / "later.rec").string() + " - it is "));
  sleep_program_seconds(5);
  EXPECT_EQ(accepted_digests(), std::set<std::string>{sha256_hex(own)});
  EXPECT_EQ(site.requests("/api/replays").size(), 1u);
  EXPECT_EQ(log_count("] not uploading " + (replays / "settings.rec").string() + " - it is " +
                      std::filesystem::canonical(tmp / "data" / "config.toml").string() +
                      ", one of this program's own files\n"),
            1)
      << log();
  EXPECT_EQ(log_count("] not uploading " + (replays / "outside.rec").string() + " - it is a link to " +
                      std::filesystem::canonical(tmp / "elsewhere.rec").string() + ", outside the replay folder\n"),
            1)
      << log();
}
#endif

// A match that ended just before this copy started: no change event will come, yet it must go
// up once its quiet period has passed, not at the next start.
TEST_F(EngineTest, ATempRecWrittenJustBeforeTheStartGoesUpAfterItsQuietPeriod) {
  configure("tok-linked");
  const std::string match = random_content(4000, 56);
  write_replay(replays / "temp.rec", match);
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  ASSERT_TRUE(wait_uploads(1, 10s));
  EXPECT_EQ(site.uploads()[0]["sha256"], sha256_hex(match));
}

// An hour with the replay folder missing (and the site down) through the clock seam: a handful
// of lines that say when the condition started and when it ended, not one per retry.
TEST_F(EngineTest, AnHourOfRetriesWritesABoundedLogThatSaysHowLongTheyLasted) {
  Config c = Config::defaults();
  c.api_base_url = "http://127.0.0.1:9";  // nobody listens: every account check fails
  c.api_token = "tok-linked";
  c.playback_dir = tmp / "not yet";
  c.autostart_default_applied = c.fresh_signin_applied = true;
  ASSERT_TRUE(c.save().has_value());
  ScaledClock& fast = hour_in_seconds_clock;
  const auto started = fast.now();
  start_worker_on(fast);
  ASSERT_TRUE(eventually([&] { return fast.now() - started > 70min; }, 30s));
  const auto lines_after_an_hour = log_count("\n");
  EXPECT_LE(lines_after_an_hour, 10) << log();
  EXPECT_EQ(log_count("] watcher stopped ("), 1);
  EXPECT_EQ(log_count("] cannot read playback dir "), 1);
  // The same refusal reads the same every time, however long each attempt took.
  EXPECT_EQ(log_count("] could not check the account with the site ("), 1) << log();

  std::filesystem::create_directories(tmp / "not yet");
  ASSERT_TRUE(wait_log("] watching "));
  const auto text = log();
  const auto closing = text.find("] the line \"watcher stopped (");
  ASSERT_NE(closing, std::string::npos) << text;
  const auto line = text.substr(closing, text.find('\n', closing) - closing);
  EXPECT_NE(line.find(" more times over 1 h "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" - that has now ended")) << line;
}

// A season's faults, each alone: whatever the site, the folder or the disk does, every
// finished match reaches the site once and the record says what the site has.

std::filesystem::file_time_type minutes_ago(int minutes) {
  return std::filesystem::file_time_type::clock::now() - std::chrono::minutes(minutes);
}

// The program starts again while the site stalls: the account check must not keep the match
// that just ended in temp.rec from being copied aside before the next match reuses the name.
TEST_F(EngineTest, AStalledSiteAtTheStartCostsNoMatch) {
  configure("tok-linked");
  const std::string ended = random_content(6000, 140), next = random_content(3000, 141);
  write_replay(replays / "temp.rec", ended);
  std::filesystem::last_write_time(replays / "temp.rec", minutes_ago(1));
  site.script("/api/replays/status", {{"delayMs", 6000}});  // two program minutes
  start_worker();
  ASSERT_TRUE(eventually([&] { return is_kept(ended); }, 4s)) << "not copied aside while the site stalled\n" << log();
  const auto checks = site.requests("/api/replays/status");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["status"], 0) << "the check has not been answered yet";
  write_replay(replays / "temp.rec", next);
  ASSERT_TRUE(wait_accepted({ended, next}, 30s)) << log();
}

// After a restart the scan sends temp.rec; its first attempt fails and the next match reuses
// temp.rec during the wait. The retry must send the match that was hashed, not what the game is
// writing now, and nothing may be recorded for bytes that were never a finished match.
TEST_F(EngineTest, ARetryNeverSendsTheNextMatchInTheMiddleOfBeingWritten) {
  configure("tok-linked");
  const std::string ended = random_content(8000, 142), next = random_content(6000, 143);
  write_replay(replays / "temp.rec", ended);
  std::filesystem::last_write_time(replays / "temp.rec", minutes_ago(1));
  site.script("/api/replays", {{"status", 503}, {"delayMs", 1500}});
  start_worker();
  ASSERT_TRUE(wait_log("] uploading " + (replays / "temp.rec").string() + "\n"));
  std::this_thread::sleep_for(300ms);  // the first attempt's bytes are on their way
  {
    std::ofstream game(replays / "temp.rec", std::ios::binary | std::ios::trunc);
    game << next.substr(0, 2500) << std::flush;
    ASSERT_TRUE(eventually([&] { return accepted_digests().contains(sha256_hex(ended)); }, 30s)) << log();
    game << next.substr(2500) << std::flush;
  }
  ASSERT_TRUE(eventually([&] { return accepted_digests().contains(sha256_hex(next)); }, 30s)) << log();
  for (const auto& digest : sent_digests())
    EXPECT_TRUE(digest == sha256_hex(ended) || digest == sha256_hex(next)) << "a half-written match was sent";
  EXPECT_TRUE(eventually(
      [&] {
        const auto state = json::parse(read_file(tmp / "data" / "state.json"), nullptr, false);
        return state.is_object() && state["by_hash"].size() == 2 && state["by_hash"].contains(sha256_hex(ended)) &&
               state["by_hash"].contains(sha256_hex(next));
      },
      10s))
      << read_file(tmp / "data" / "state.json");
}

// A saved replay that the player deletes or rewrites while its upload waits for a retry: the
// retry sends nothing, no failure is journaled, and a rewritten file goes up as it is now.
TEST_F(EngineTest, AReplayChangedBetweenAttemptsIsNotSentAsItWas) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> change;
    std::optional<std::string> then;  // what the folder holds afterwards
  };
  const std::string now_written = random_content(3500, 145);
  const std::vector<Case> cases{
      // Windows lets nobody delete a file while an attempt has it open: the player's delete
      // lands between two attempts.
      {"deleted",
       [](const std::filesystem::path& p) {
         ASSERT_TRUE(eventually(
             [&] {
               std::error_code ec;
               std::filesystem::remove(p, ec);
               return !ec;
             },
             10s));
       },
       std::nullopt},
      {"rewritten", [&](const std::filesystem::path& p) { write_replay(p, now_written); }, now_written},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    configure("tok-linked");
    const auto file = replays / "saved.rec";
    const std::string before = random_content(3000, 144);
    write_replay(file, before);
    std::filesystem::last_write_time(file, minutes_ago(5));
    site.script("/api/replays", {{"status", 503}, {"delayMs", 800}}, 3);
    start_worker();
    ASSERT_TRUE(wait_log("] uploading " + file.string() + "\n"));
    std::this_thread::sleep_for(200ms);
    c.change(file);
    if (c.then) {
      ASSERT_TRUE(eventually([&] { return accepted_digests().contains(sha256_hex(*c.then)); }, 20s)) << log();
    } else {
      ASSERT_TRUE(wait_log("] not uploading " + file.string() + " now - it is gone\n")) << log();
    }
    sleep_program_seconds(10);
    EXPECT_FALSE(accepted_digests().contains(sha256_hex(before)));
    EXPECT_EQ(log_count("] giving up on "), 0) << log();
    EXPECT_EQ(log_count("] trying "), 0) << log();
    EXPECT_EQ(read_file(tmp / "data" / "activity.tsv").find("\tfailed\t"), std::string::npos);
  }
}

// The replay folder is renamed away and back (or its drive unmounted) while an upload is
// retried: the copy of the match that ended before must survive it.
TEST_F(EngineTest, AKeptCopySurvivesTheFolderGoingAwayForAMoment) {
  configure("tok-linked");
  write_replay(replays / "old.rec", random_content(3000, 146));
  std::filesystem::last_write_time(replays / "old.rec", minutes_ago(5));
  site.script("/api/replays", {{"status", 503}}, 8);
  start_worker();
  ASSERT_TRUE(wait_log("upload attempt 1/8 for " + (replays / "old.rec").string()));
  const std::string match = random_content(5000, 147);
  play_match(match);
  const auto away = tmp / "replays-away";
  std::filesystem::rename(replays, away);
  sleep_program_seconds(4);
  EXPECT_TRUE(is_kept(match)) << "the copy went with the folder\n" << log();
  std::filesystem::rename(away, replays);
  write_replay(replays / "temp.rec", random_content(2000, 148));  // the next match
  ASSERT_TRUE(eventually([&] { return accepted_digests().contains(sha256_hex(match)); }, 30s)) << log();
  EXPECT_TRUE(eventually([&] { return !is_kept(match); }, 10s));
}

// The record cannot be written for a while (a full disk): once it can, what went up meanwhile is
// written down without another upload, and a restart does not send it again.
TEST_F(EngineTest, ARecordThatCouldNotBeSavedIsSavedOnceThereIsRoom) {
  configure("tok-linked");
  // Names taken by folders: neither the journal nor a new state.json can be written.
  std::filesystem::create_directories(tmp / "data" / "state.journal" / "x");
  std::filesystem::create_directories(tmp / "data" / "state.json" / "x");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  const std::string content = random_content(3000, 150);
  write_replay(replays / "a.rec", content);
  ASSERT_TRUE(wait_uploads(1));
  ASSERT_TRUE(wait_log("] failed to persist local state: "));
  EXPECT_TRUE(upload::data_dir_unwritable().load());
  std::filesystem::remove_all(tmp / "data" / "state.journal");
  std::filesystem::remove_all(tmp / "data" / "state.json");
  ASSERT_TRUE(eventually(
      [&] { return read_file(tmp / "data" / "state.json").find(sha256_hex(content)) != std::string::npos; }, 20s))
      << log();
  EXPECT_TRUE(eventually([&] { return !upload::data_dir_unwritable().load(); }, 5s));
  EXPECT_EQ(log_count("] failed to persist local state: "), 1) << "one line, not one per retry";
  TearDown();
  stop = false;
  start_worker();
  ASSERT_TRUE(eventually([&] { return log_count("] watching ") == 2; }, 20s));
  sleep_program_seconds(5);
  EXPECT_EQ(site.requests("/api/replays").size(), 1u);
}

// The data directory takes no copies (full) while uploads are held: each finished match is held
// in memory, written to the disk once there is room, and goes up when the hold ends.
TEST_F(EngineTest, MatchesEndingWithTheDataDirectoryFullAreHeldInMemory) {
  configure(std::nullopt);
  testing::write_file(tmp / "data" / "pending", "not a folder");
  start_worker();
  ASSERT_TRUE(wait_log("] watching "));
  const std::string first = random_content(5000, 151), second = random_content(4000, 152);
  write_replay(replays / "temp.rec", first);
  ASSERT_TRUE(wait_log(" - holding them in memory until they go up or the disk takes them\n")) << log();
  write_replay(replays / "temp.rec", second);
  ASSERT_TRUE(wait_log("] temp.rec was reused by another match - uploading the copy taken beforehand\n"));
  sleep_program_seconds(8);  // the second match is taken too
  std::filesystem::remove(tmp / "data" / "pending");
  ASSERT_TRUE(wait_log("] the data directory takes writes again - ")) << log();
  ASSERT_TRUE(eventually([&] { return is_kept(first) && is_kept(second); }, 10s)) << log();
  configure("tok-linked");
  ASSERT_TRUE(wait_accepted({first, second}, 30s)) << log();
  EXPECT_TRUE(eventually([&] { return kept_copies().empty(); }, 10s));
}

// A replay folder that does not exist yet: the cycle starts again every 5 s, but the account is
// asked about once, not every time.
TEST_F(EngineTest, AMissingReplayFolderDoesNotAskTheSiteEveryFewSeconds) {
  configure("tok-linked", tmp / "not yet");
  start_worker();
  ASSERT_TRUE(wait_log("] watcher stopped ("));
  sleep_program_seconds(60);
  EXPECT_EQ(site.requests("/api/replays/status").size(), 1u);
  std::filesystem::create_directories(tmp / "not yet");
  ASSERT_TRUE(wait_log("] watching "));
  write_replay(tmp / "not yet" / "first.rec", random_content(2000, 153));
  ASSERT_TRUE(wait_uploads(1));
}

TEST_F(EngineTest, AFolderChosenWhileTheOldOneIsMissingIsWatchedAtOnce) {
  // In real time: the missing folder is tried again every 5 s, and the player who has just chosen
  // the right one must not wait for that.
  SystemClock real;
  configure("tok-linked", tmp / "gone");
  start_worker_on(real);
  ASSERT_TRUE(wait_log("] watcher stopped ("));
  const auto failed = std::chrono::steady_clock::now();
  ASSERT_TRUE(Config::update([&](Config& s) { s.playback_dir = replays; }).has_value());
  ASSERT_TRUE(wait_log("] watching " + replays.string() + "\n"));
  EXPECT_LT(std::chrono::steady_clock::now() - failed, std::chrono::milliseconds(3500));
  TearDown();  // the worker goes before the clock it runs on
}

#ifndef _WIN32
// Trust from SSL_CERT_FILE is the Linux client's; on Windows trust is the system's certificate store.
class SecureSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (tmp / "key.pem").string() + "' -out '" + (tmp / "cert.pem").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    site = std::make_unique<DevSite>(
        DEVSITE_PATH,
        std::vector<std::string>{"--token", "tok-linked:linked", "--quiet", "--tls-cert",
                                 (tmp / "cert.pem").string(), "--tls-key", (tmp / "key.pem").string()},
        tmp.path());
    Config c = Config::defaults();
    c.api_base_url = site->base_url();
    c.api_token = "tok-linked";
    c.playback_dir = tmp.path();
    ASSERT_TRUE(c.save().has_value());
  }
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  TempDir tmp;
  ScopedDataDir scoped{tmp / "data"};
  std::unique_ptr<DevSite> site;
};

TEST_F(SecureSiteTest, CertificatesAreVerifiedAndTrustComesFromSslCertFile) {
  ASSERT_TRUE(site->base_url().starts_with("https://127.0.0.1:"));
  unsetenv("SSL_CERT_FILE");
  const auto untrusted = site::site_request("GET", "/api/replays/status");
  EXPECT_EQ(untrusted.status, 0);
  EXPECT_TRUE(untrusted.body.starts_with("{\"message\":\"")) << untrusted.body;

  setenv("SSL_CERT_FILE", (tmp / "cert.pem").c_str(), 1);
  EXPECT_EQ(site::site_request("GET", "/api/replays/status").status, 200);
  const auto file = tmp / "secure.rec";
  testing::write_file(file, random_content(4000, 60));
  ManualClock manual;
  const auto uploaded = upload::upload_replay(Config::load(), file, manual);
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error().text;
  EXPECT_GT(uploaded->replay_id, 0u);
}
#endif

// A path as a TOML basic string holds it: Windows paths have backslashes.
std::string toml_path(const std::filesystem::path& path) {
  std::string out;
  for (const char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

TEST(HeadlessUploader, UploadsADroppedReplayWithTheExpectedRequest) {
  TempDir tmp;
  DevSite site(DEVSITE_PATH, {"--token", "tok-linked:linked", "--quiet"}, tmp.path());
  // A player's folder and match as they often are: named in the player's own script.
  const std::string match = "Рейтинг 1v1.rec";
  const auto replays = tmp.path() / std::filesystem::path(u8"Повторы игр");
  std::filesystem::create_directories(replays);
  const auto data = tmp / "config" / "TallyhawkUploader";
  // By name, as a player's local site is often written: the name is resolved and checked to be
  // this machine before the token goes anywhere.
  std::string base = site.base_url();
  base.replace(base.find("127.0.0.1"), 9, "localhost");
  testing::write_file(data / "config.toml",
                      "api_base_url = \"" + base +
                          "\"\napi_token = \"tok-linked\"\n"
                          "playback_dir = \"" +
                          toml_path(replays) +
                          "\"\nautostart_default_applied = true\n"
                          "fresh_signin_applied = true\nlast_seen_version = \"" + std::string(kVersion) + "\"\n");
  std::filesystem::create_directories(tmp / "run");
  testing::ChildProcess uploader(UPLOADER_PATH, {"--headless"},
                                 {{"HOME", tmp.path().string()},
                                  {"XDG_CONFIG_HOME", (tmp / "config").string()},
                                  {"APPDATA", (tmp / "config").string()},
                                  {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                  {"DISPLAY", ""}},
                                 tmp.path());
  ASSERT_TRUE(eventually(
      [&] { return read_file(data / "uploader.log").find("] watching ") != std::string::npos; }, 10s))
      << read_file(data / "uploader.log");
  const std::string content = random_content(7000, 70);
  {
    std::ofstream out(replays / utf8_path(match), std::ios::binary);
    out << content;
  }
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return site.requests("/api/replays").size() == 1; }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 5s);
  const auto request = site.requests("/api/replays")[0];
  EXPECT_EQ(request["method"], "POST");
  auto header = [&](const std::string& name) -> std::string {
    for (const auto& [k, v] : request["headers"].items())
      if (text::iequals_ascii(k, name)) return v.get<std::string>();
    return "";
  };
  EXPECT_EQ(header("User-Agent"), "TallyhawkUploader/" + std::string(kVersion) + " (site)");
  EXPECT_EQ(header("Authorization"), "Bearer tok-linked");
  EXPECT_TRUE(header("Content-Type").starts_with("multipart/form-data; boundary=")) << header("Content-Type");
  ASSERT_EQ(request["parts"].size(), 1u);
  const auto part = request["parts"][0];
  EXPECT_EQ(part["name"], "file");
  EXPECT_EQ(part["filename"], match);
  EXPECT_EQ(part["contentType"], "application/octet-stream");
  EXPECT_EQ(part["size"], content.size());
  EXPECT_EQ(part["sha256"], sha256_hex(content));
  ASSERT_TRUE(eventually(
      [&] { return read_file(data / "uploader.log").find("] uploaded ") != std::string::npos; }, 5s));
  EXPECT_EQ(read_file(data / "uploader.log").find("tok-linked"), std::string::npos);
#ifndef _WIN32
  // Headless, the desktop toolkit and the web engine are never loaded: they would cost the
  // program a third of its memory, and a machine without them runs it all the same.
  const std::string maps = read_file(std::filesystem::path("/proc") / std::to_string(uploader.pid()) / "maps");
  ASSERT_FALSE(maps.empty());
  for (const char* library : {"libgtk-3.so", "libgdk-3.so", "libayatana-appindicator3", "libwebkit2gtk"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
#endif
  uploader.signal(SIGTERM);
  EXPECT_EQ(uploader.wait(10s), 0);
}

// A match that ended seconds before the program restarted (a kill, or a new start taking over)
// gets no change event in the new copy; it must still go up about ten seconds after its last
// change, not at some later start after the next match has overwritten it.
TEST(HeadlessUploader, AMatchThatEndedJustBeforeARestartGoesUpAfterItsQuietPeriod) {
  TempDir tmp;
  DevSite site(DEVSITE_PATH, {"--token", "tok-linked:linked", "--quiet"}, tmp.path());
  const auto replays = tmp / "replays";
  std::filesystem::create_directories(replays);
  std::filesystem::create_directories(tmp / "run");
  const auto data = tmp / "config" / "TallyhawkUploader";
  testing::write_file(data / "config.toml",
                      "api_base_url = \"" + site.base_url() +
                          "\"\napi_token = \"tok-linked\"\nplayback_dir = \"" + toml_path(replays) +
                          "\"\nautostart_default_applied = true\n"
                          "fresh_signin_applied = true\nlast_seen_version = \"" + std::string(kVersion) + "\"\n");
  auto start = [&] {
    return std::make_unique<testing::ChildProcess>(
        UPLOADER_PATH, std::vector<std::string>{"--headless"},
        std::map<std::string, std::string>{{"HOME", tmp.path().string()},
                                           {"XDG_CONFIG_HOME", (tmp / "config").string()},
                                           {"APPDATA", (tmp / "config").string()},
                                           {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                                           {"DISPLAY", ""}},
        tmp.path());
  };
  auto log = [&] { return read_file(data / "uploader.log"); };
  auto watching_count = [&] {
    const auto text = log();
    int n = 0;
    for (auto pos = text.find("] watching "); pos != std::string::npos;
         pos = text.find("] watching ", pos + 1))
      ++n;
    return n;
  };
  auto accepted = [&](const std::string& digest) {
    for (const auto& u : site.uploads())
      if (u["sha256"] == digest) return true;
    return false;
  };

  auto first = start();
  ASSERT_TRUE(eventually([&] { return watching_count() == 1; }, 10s)) << log();
  const std::string match_one = random_content(6000, 71), match_two = random_content(6000, 72);

  // Killed two seconds after the match ended, then started again.
  write_replay_file(replays / "temp.rec", match_one);
  auto ended = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  first->signal(SIGKILL);
  (void)first->wait(10s);
  auto second = start();
  ASSERT_TRUE(eventually([&] { return accepted(sha256_hex(match_one)); }, 20s)) << log();
  auto took = std::chrono::steady_clock::now() - ended;
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 16s);

  // A new start taking over two seconds after the next match ended.
  ASSERT_TRUE(eventually([&] { return watching_count() == 2; }, 10s)) << log();
  write_replay_file(replays / "temp.rec", match_two);
  ended = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  auto third = start();
  EXPECT_EQ(second->wait(10s), 0);
  ASSERT_TRUE(eventually([&] { return accepted(sha256_hex(match_two)); }, 20s)) << log();
  took = std::chrono::steady_clock::now() - ended;
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 16s);
  third->signal(SIGTERM);
  EXPECT_EQ(third->wait(10s), 0);
}

}  // namespace
}  // namespace tallyhawk
