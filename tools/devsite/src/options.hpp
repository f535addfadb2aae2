#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devsite {

struct Limits {
  int uploads_per_hour = 100;
  int downloads_per_day = 20;
  int reports_per_hour = 5;
  // Uploads smaller than this stand for games under two minutes and are not kept.
  std::int64_t short_replay_bytes = 1024;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 8765;
  std::string tls_cert;
  std::string tls_key;
  // token -> account id, in command-line order.
  std::vector<std::pair<std::string, std::string>> tokens;
  // steam id -> account id.
  std::vector<std::pair<std::string, std::string>> steam_ids;
  // The account that is "signed in" in the browser; empty means nobody.
  std::string browser_account = "linked";
  Limits limits;
  std::string update_version = "0.3.13";
  std::string update_build;  // path of the file served as the uploader's exe
  // The PEM key that signs the published build ("{build}.sig"); empty: the key beside the program.
  std::string signing_key;
  // What every control request must carry in X-Control-Secret; empty: the control interface is off.
  std::string control_secret;
  std::uint64_t demo_seed = 1;
  std::int64_t demo_epoch = 0;  // 0: the start time, rounded down to the hour
  // Demo switches (NAME, VALUE) in command-line order, checked by the parser.
  std::vector<std::pair<std::string, std::string>> demo_switches;
  // linked, notlinked, notonsite, paused or rejected: what every command-line
  // token stands for; empty: each token's own account.
  std::string account_state;
  bool quiet = false;
  bool help = false;
};

// Returns the options or an error text meant for the user.
std::pair<std::optional<Options>, std::string> parse_options(const std::vector<std::string>& args);

std::string usage_text();

// The account states --account-state and the control interface accept.
const std::vector<std::string>& account_states();

}  // namespace devsite
