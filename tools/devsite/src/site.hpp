#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "demo_data.hpp"
#include "demo_switches.hpp"
#include "options.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace devsite {

struct Account {
  std::string id;
  std::string display_name;
  std::string avatar;
  int player = -1;  // index into the demo players, -1: no linked profile
  bool not_on_site = false;
};

struct ScriptedAnswer {
  std::string method;         // empty: any method
  std::optional<int> status;  // none: the site's own answer, after the delay
  std::string body;
  std::string content_type;
  std::optional<std::string> retry_after;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;
  bool close = false;
  // Answer with this many body bytes made while sending instead of `body`: an answer of any
  // size without holding it.
  std::optional<std::uint64_t> body_bytes;
};

struct JournalPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::int64_t size = 0;
  std::string sha256;
};

struct JournalEntry {
  std::uint64_t seq = 0;
  std::int64_t at_ms = 0;
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::vector<std::pair<std::string, std::string>> form;
  std::vector<JournalPart> parts;
  int status = 0;  // 0 until answered
  bool closed = false;
  bool scripted = false;
  // For a `bodyBytes` answer, once its sending ended: how many body bytes went out.
  std::optional<std::uint64_t> sent_bytes;
};

struct UploadRecord {
  std::int64_t at_ms = 0;
  std::string account;
  std::string file_name;
  std::int64_t size = 0;
  std::string sha256;
  std::uint64_t replay_id = 0;
  std::optional<std::uint64_t> match_id;
  bool already_existed = false;
};

// The whole development site: accounts, tokens, stored replays, demo data,
// scripted faults and the request journal, with the HTTP routes on top.
class DevSite {
 public:
  explicit DevSite(Options options);
  ~DevSite();
  DevSite(const DevSite&) = delete;
  DevSite& operator=(const DevSite&) = delete;

  void install(httplib::Server& server);
  // Wakes handlers that sleep for a scripted delay, so the server can stop.
  void shutdown();

  void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }

 private:
  struct State {
    DemoWorld world;
    std::map<std::string, Account> accounts;
    std::map<std::string, std::string> tokens;  // token -> account id
    std::map<std::string, std::string> steam;   // steam id -> account id
    std::string browser_account;
    Limits limits;
    std::string update_version;
    std::optional<std::string> update_bytes;
    std::optional<std::string> update_sha_text;                 // overrides the computed checksum file
    // How "{build}.sig" is served: "valid", "missing" (404), "other-key" (a key nobody trusts),
    // "other-build" (the right key over other bytes) or "garbage".
    std::string update_signature = "valid";
    std::map<std::string, std::deque<ScriptedAnswer>> scripts;  // path -> next answers
    std::deque<JournalEntry> journal;
    std::uint64_t next_seq = 1;
    struct Pairing {
      std::string account;    // confirmed in the browser
      std::string challenge;  // S256 code challenge the page was opened with; empty: none
    };
    std::map<std::string, Pairing> pairings;  // by state
    std::map<std::string, std::size_t> replay_by_hash;
    std::map<std::string, std::deque<std::int64_t>> upload_times, download_times, report_times;
    std::uint64_t next_replay_id = 0;
    std::uint64_t next_match_id = 0;
    std::vector<UploadRecord> uploads;
    DemoSwitches demo;
    std::vector<RaceRating> linked_ratings;  // player 0's ratings as generated
    DemoWorld usual_names;                   // the world's names as generated (the "names" switch)
    std::string account_state;               // empty: command-line tokens keep their accounts
  };

  struct StreamedPart {
    JournalPart info;
    std::string bytes;  // only for the "file" part, up to the keep limit
    bool kept = true;
  };

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  State initial_state() const;
  // Gives every command-line token the account of the state (or takes it away).
  void apply_account_state(State& s, const std::string& account_state) const;
  // Carries out the switch's change of the demo data, for switches that are data.
  static void apply_switch(State& s, const std::string& name);
  // PROCESSING uploads whose time has come turn RANKED. Caller holds mutex_.
  void rank_due_replays();
  static void rank_replay(DemoWorld& w, Replay& r);
  void route(const httplib::Request& req, httplib::Response& res, const std::vector<StreamedPart>& parts,
             const Handler& handler);
  std::uint64_t journal_request(const httplib::Request& req, const std::vector<StreamedPart>& parts);
  void finish_journal(std::uint64_t seq, int status, bool closed, bool scripted);
  void record_sent_bytes(std::uint64_t seq, std::uint64_t bytes);
  void stream_made_body(httplib::Response& res, std::uint64_t seq, std::uint64_t size,
                        const std::string& content_type);
  std::optional<ScriptedAnswer> take_script(const std::string& method, const std::string& path);
  bool sleep_ms(int ms);

  // Account of the request's bearer token, or none. Caller holds mutex_.
  const Account* account_of(const httplib::Request& req) const;
  std::string mint_token(const std::string& account);
  static int allowance_left(std::deque<std::int64_t>& times, std::int64_t window_ms, int allowance,
                            std::int64_t now_ms, int& retry_after_s);

  // Program endpoints.
  void upload(const httplib::Request& req, httplib::Response& res, const std::vector<StreamedPart>& parts);
  void replays_status(const httplib::Request& req, httplib::Response& res);
  void pairing_claim(const httplib::Request& req, httplib::Response& res);
  void pairing_start_page(const httplib::Request& req, httplib::Response& res);
  void ping(const httplib::Request& req, httplib::Response& res);
  void me(const httplib::Request& req, httplib::Response& res);
  void steam_signin(const httplib::Request& req, httplib::Response& res);
  void download(const httplib::Request& req, httplib::Response& res);
  void report(const httplib::Request& req, httplib::Response& res);
  void update_files(const httplib::Request& req, httplib::Response& res);

  // Web app endpoints.
  std::int64_t site_now() const;
  nlohmann::json replay_json(const Replay& r, const Account* viewer) const;
  nlohmann::json clan_entry(std::size_t clan, const std::string& race, bool with_member_details) const;
  nlohmann::json my_clan_json(std::size_t clan) const;
  nlohmann::json home_tournament(const std::string& lang) const;
  std::vector<const NewsItem*> shown_news() const;
  nlohmann::json news_json(const NewsItem& n, const std::string& lang) const;
  void home(const httplib::Request& req, httplib::Response& res);
  void replays_list(const httplib::Request& req, httplib::Response& res);
  void leaderboard(const httplib::Request& req, httplib::Response& res);
  void ladder_stats(const httplib::Request& req, httplib::Response& res);
  void clans(const httplib::Request& req, httplib::Response& res);
  void my_clan(const httplib::Request& req, httplib::Response& res);
  void my_clan_change(const httplib::Request& req, httplib::Response& res, bool add);
  void player_search(const httplib::Request& req, httplib::Response& res);
  void news(const httplib::Request& req, httplib::Response& res);
  void tournaments(const httplib::Request& req, httplib::Response& res);
  void image(const httplib::Request& req, httplib::Response& res);
  void browser_page(const httplib::Request& req, httplib::Response& res);

  // Control interface.
  // Why a control request is turned away (status and message), or nothing.
  std::optional<std::pair<int, std::string>> control_refusal(const httplib::Request& req) const;
  void control_get(const httplib::Request& req, httplib::Response& res);
  void control_post(const httplib::Request& req, httplib::Response& res);
  nlohmann::json state_json() const;
  nlohmann::json journal_json(std::uint64_t since, const std::string& path) const;

  Options options_;
  std::string signing_key_pem_;  // empty: no key, no signature is published
  std::function<void(const std::string&)> log_;
  mutable std::mutex mutex_;
  State state_;
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
};

}  // namespace devsite
