/*
 * Turns the command line into an Options value, or into an error text for the user, and holds the
 * help text. The parser walks the arguments once from left to right, lets each option that needs a
 * value consume the argument after it, and returns at the first problem. A later use of a
 * single-value option replaces the earlier one, while tokens, Steam ids and demo switches add up
 * in order. The one check that spans two options, the certificate and its key, waits until the
 * walk is done.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "demo_switches.hpp"

namespace devsite {

namespace {

// The whole text has to be the number: from_chars stops at the first character it cannot use, so
// "80x" leaves ptr short of the end and fails. Leading blanks, a plus sign, an empty text and a
// value too big for T fail as well.
template <typename T>
bool parse_number(const std::string& text, T& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// "TOKEN[:ACCOUNT]" - the account defaults to the demo account with a player profile.
std::pair<std::string, std::string> split_token(const std::string& value) {
  // Splits at the last colon, so a token may itself contain colons: "a:b:linked" gives token "a:b"
  // and account "linked". The default applies when there is no colon at all; "abc:" gives an empty
  // account.
  auto colon = value.rfind(':');
  if (colon == std::string::npos) return {value, "linked"};
  return {value.substr(0, colon), value.substr(colon + 1)};
}

}  // namespace

const std::vector<std::string>& account_states() {
  // Built on the first call and kept for the life of the program, so iterators taken from separate
  // calls belong to the same vector, as the search in parse_options needs.
  static const std::vector<std::string> kStates = {"linked", "notlinked", "notonsite", "paused", "rejected"};
  return kStates;
}

// The defaults quoted in this text are typed by hand and repeat the initialisers in Options and
// Limits, so a change on one side needs the same change on the other.
std::string usage_text() {
  return R"(tallyhawk-devsite - a local stand-in for the Tallyhawk site

Usage: tallyhawk-devsite [options]

  --host ADDR              address to bind; only 127.0.0.1 is accepted (default 127.0.0.1)
  --port N                 port to listen on, 0 for any free port (default 8765)
  --tls-cert FILE          serve HTTPS with this PEM certificate (needs --tls-key)
  --tls-key FILE           PEM private key for --tls-cert
  --token TOKEN[:ACCOUNT]  accept TOKEN for ACCOUNT (default account: linked); repeatable
  --tokens-file FILE       read TOKEN[:ACCOUNT] lines from FILE (keeps tokens out of ps)
  --control-secret-file FILE
                           the control interface's secret, the first line of FILE (a
                           private file made for this run); without it the interface is off
  --steam STEAMID:ACCOUNT  map a Steam id to an account for steam sign-in; repeatable
  --browser-account ID     account signed in in the browser for pairing; "none" for nobody
                           (default linked)
  --uploads-per-hour N     upload allowance per account and hour (default 100)
  --downloads-per-day N    replay download allowance per token and day (default 20)
  --reports-per-hour N     problem report allowance per token and hour (default 5)
  --short-replay-bytes N   uploads smaller than this are "under 2 minutes" (default 1024)
  --update-version V       version served in /downloads/version.txt (default 0.3.13)
  --update-build FILE      file served as /downloads/tallyhawk-uploader.exe
  --signing-key FILE       PEM key (ECDSA P-256) that signs the build, served as .sig
                           (default: update-signing-key.pem beside this program, made by
                           the build; the test builds of the uploader trust it)
  --demo-seed N            seed of the generated demo data (default 1)
  --demo-epoch UNIXSECS    "now" of the demo data (default: start time, whole hour)
  --demo NAME=VALUE        a demo switch (see the README, or GET /__control/demo); repeatable
  --account-state STATE    every command-line token stands for this account state:
                           linked, notlinked, notonsite, paused (no uploads left this hour)
                           or rejected (the tokens are refused)
  --quiet                  do not log requests on standard error
  --help                   show this text

Demo accounts: linked (has a player profile, leads a clan), unlinked (no profile),
notonsite (never seen in a ranked game). The control interface is under /__control/:
every request carries the secret in X-Control-Secret and Host 127.0.0.1 or localhost,
and a POST has Content-Type application/json.
)";
}

std::pair<std::optional<Options>, std::string> parse_options(const std::vector<std::string>& args) {
  Options opt;
  // Gives the failure half of the result: no options, and the message for the user. Whatever was
  // already stored in opt is dropped with it.
  auto fail = [](std::string message) {
    return std::pair<std::optional<Options>, std::string>{std::nullopt, message};
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument and moves the loop index past it, whatever it looks like: in "--host
    // --quiet" the text "--quiet" becomes the host. At the end of the list it returns false and
    // leaves the index alone.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after --help, so a bad option later on the line still produces an error
      // and not the help text.
      opt.help = true;
    } else if (arg == "--quiet") {
      opt.quiet = true;
    } else if (!value(v)) {
      // The condition above has already tried to take a value for whatever is not a plain flag,
      // before its name was looked at. An unknown option that comes last is therefore reported
      // here, and one followed by another argument reaches the final branch.
      if (arg.starts_with("--")) return fail(arg + " needs a value (or is unknown)");
      return fail("unexpected argument " + arg);
    } else if (arg == "--host") {
      opt.host = v;
    } else if (arg == "--port") {
      // 0 passes on purpose: it asks the server to bind any free port.
      if (!parse_number(v, opt.port) || opt.port < 0 || opt.port > 65535)
        return fail("--port: not a port: " + v);
    } else if (arg == "--tls-cert") {
      opt.tls_cert = v;
    } else if (arg == "--tls-key") {
      opt.tls_key = v;
    } else if (arg == "--token") {
      auto pair = split_token(v);
      // A value such as ":linked" splits into an empty token, which is refused.
      if (pair.first.empty()) return fail("--token: empty token");
      opt.tokens.push_back(pair);
    } else if (arg == "--tokens-file") {
      std::ifstream in(v);
      if (!in) return fail("--tokens-file: cannot read " + v);
      std::string line;
      while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        // Blank lines and lines starting with "#" are skipped. Trailing carriage returns and
        // spaces are gone by now, so a file with Windows line ends gives the same tokens.
        if (line.empty() || line.front() == '#') continue;
        opt.tokens.push_back(split_token(line));
      }
    } else if (arg == "--control-secret-file") {
      std::ifstream in(v, std::ios::binary);
      std::string line;
      // The first line is the secret and further lines are ignored. An empty file fails here too,
      // because getline finds nothing to read.
      if (!in || !std::getline(in, line)) return fail("--control-secret-file: cannot read " + v);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      // A short secret could be guessed by any local user or web page that can reach the port.
      if (line.size() < 16) return fail("--control-secret-file: the secret must be at least 16 characters");
      opt.control_secret = line;
    } else if (arg == "--steam") {
      auto colon = v.find(':');
      // Splits at the first colon, unlike split_token; a colon at position 0 would mean an empty
      // Steam id.
      if (colon == std::string::npos || colon == 0) return fail("--steam: expected STEAMID:ACCOUNT");
      opt.steam_ids.emplace_back(v.substr(0, colon), v.substr(colon + 1));
    } else if (arg == "--browser-account") {
      // An empty account id stands for nobody being signed in.
      opt.browser_account = v == "none" ? "" : v;
    } else if (arg == "--uploads-per-hour") {
      if (!parse_number(v, opt.limits.uploads_per_hour)) return fail("--uploads-per-hour: not a number");
    } else if (arg == "--downloads-per-day") {
      if (!parse_number(v, opt.limits.downloads_per_day)) return fail("--downloads-per-day: not a number");
    } else if (arg == "--reports-per-hour") {
      if (!parse_number(v, opt.limits.reports_per_hour)) return fail("--reports-per-hour: not a number");
    } else if (arg == "--short-replay-bytes") {
      if (!parse_number(v, opt.limits.short_replay_bytes)) return fail("--short-replay-bytes: not a number");
    } else if (arg == "--update-version") {
      opt.update_version = v;
    } else if (arg == "--update-build") {
      opt.update_build = v;
    } else if (arg == "--signing-key") {
      opt.signing_key = v;
    } else if (arg == "--demo-seed") {
      // The seed is unsigned, so a negative number is refused as not a number.
      if (!parse_number(v, opt.demo_seed)) return fail("--demo-seed: not a number");
    } else if (arg == "--demo-epoch") {
      if (!parse_number(v, opt.demo_epoch)) return fail("--demo-epoch: not a number");
    } else if (arg == "--demo") {
      auto eq = v.find('=');
      if (eq == std::string::npos) return fail("--demo: expected NAME=VALUE");
      // The switch is tried on a throwaway object just to obtain the error text. The site later
      // applies the stored pairs without looking at the result, so a bad name or value has to be
      // caught here.
      DemoSwitches check;
      if (auto error = set_switch(check, v.substr(0, eq), v.substr(eq + 1))) return fail("--demo: " + *error);
      opt.demo_switches.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--account-state") {
      // The message below lists the states by hand, so a new state has to be added there as well
      // as in account_states().
      if (std::find(account_states().begin(), account_states().end(), v) == account_states().end())
        return fail("--account-state: one of linked, notlinked, notonsite, paused, rejected");
      opt.account_state = v;
    } else {
      return fail("unknown option " + arg);
    }
  }
  // True when exactly one of the two was given. It has to follow the loop, since the two options
  // may come in either order.
  if (opt.tls_cert.empty() != opt.tls_key.empty()) return fail("--tls-cert and --tls-key go together");
  return {opt, ""};
}

}  // namespace devsite
