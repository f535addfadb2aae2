/*
 * Obtains the site's API token through the browser, stores it and removes it. begin_pairing makes
 * a random state and verifier and advances a process-wide generation; claim_pairing then polls the
 * site with them until an answer arrives, the deadline passes or the generation moves on. A token
 * is saved through Config before the signed-in flag is set and the signal posted, so whoever
 * reacts to either finds it stored. start_browser_pairing runs the first step on the calling
 * thread and hands the polling to a worker, which is why the generation and the flag are atomics.
 */
#include "account/auth.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "platform/browser.h"
#include "platform/crypto.h"
#include "platform/system_random.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/panic.h"
#include "site/site_client.h"

namespace tallyhawk::account {

namespace {
constexpr std::chrono::seconds kPairingWait{300};
constexpr std::chrono::seconds kPairingPoll{1};
constexpr std::size_t kStateBytes = 20;
// 32 bytes make the 43-character verifier RFC 7636 recommends.
constexpr std::size_t kVerifierBytes = 32;

// Escapes all but RFC 3986's unreserved characters, so a '/', '?' or '#' in the value cannot end
// the segment: "a/b" becomes "a%2Fb". Reading the bytes as unsigned keeps `c >> 4` a valid index
// for bytes from 0x80 up.
std::string path_segment(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}
}  // namespace

std::optional<std::string> parse_token_answer(std::string_view body) {
  // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
  // ends in nullopt below.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto it = json.find("token");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  const auto token = text::trim(it->get_ref<const std::string&>());
  // The token travels in a request header and in the settings file: only visible ASCII
  // can do both without being mangled or ending the header early.
  if (token.empty() || !std::ranges::all_of(token, [](char c) { return c > 0x20 && c < 0x7F; }))
    return std::nullopt;
  return std::string(token);
}

std::expected<void, std::string> save_account_token(const std::string& token) {
  auto saved = Config::update([&](Config& config) {
    config.api_token = token;
    config.signed_out_by_update = false;
    // A token signed in with this build is never taken back by the one-time sign-out, even when
    // it was saved before the program's first normal start (a terminal sign-in).
    config.fresh_signin_applied = true;
  });
  if (!saved) return std::unexpected("saving token: " + saved.error());
  return {};
}

std::expected<void, std::string> sign_out(std::string_view origin) {
  auto saved = Config::update([](Config& config) {
    config.api_token.reset();
    config.signed_out_by_update = false;
  });
  if (!saved) {
    log_line("failed to sign out: " + saved.error());
    return std::unexpected(saved.error());
  }
  log_line("signed out from " + std::string(origin));
  return {};
}

std::atomic<std::uint64_t>& pairing_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

std::atomic<bool>& signed_in_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::string site_page(std::string_view path) {
  return site::request_address(Config::load().api_base_url, path);
}

namespace {
// `count` is the number of bits not yet written, below 6 after each byte; older bits left higher
// in `bits` are masked away. The single byte 0xFF gives 63 ('_'), then its last two bits padded to
// 110000, 48 ('w'): "_w".
std::string base64url(std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const unsigned char b : bytes) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += digits[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) out += digits[(bits << (6 - count)) & 0x3F];
  return out;
}
}  // namespace

// Hashes the verifier's text, not the random bytes behind it, because the claim sends that same
// text for the site to compare.
std::string pkce_challenge(std::string_view verifier) {
  platform::Sha256 sha;
  sha.update(verifier);
  const auto digest = sha.finish();
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::expected<PairingStart, std::string> begin_pairing() {
  // One draw is split into separate parts, so the state shown in the address tells nothing about
  // the verifier.
  auto random = platform::system_random_bytes(kStateBytes + kVerifierBytes);
  PairingStart start;
  if (random) {
    start.state = text::to_hex(random->substr(0, kStateBytes));
    start.verifier = base64url(random->substr(kStateBytes));
    // Hexadecimal and base64url digits need no escaping in a query.
    start.address = site_page("/account/link-uploader/start?state=" + start.state + "&code_challenge=" +
                              pkce_challenge(start.verifier) + "&code_challenge_method=S256");
  }
  // Advanced even without a state, so an older pairing still stops waiting.
  start.generation = ++pairing_generation();
  if (!random) return std::unexpected("no system randomness: " + random.error());
  return start;
}

PairingResult claim_pairing(const PairingStart& pairing, Clock& clock, WakeSignals* signals) {
  const std::uint64_t generation = pairing.generation;
  const auto deadline = clock.now() + kPairingWait;
  PairingResult result;
  for (;;) {
    if (pairing_generation().load() != generation) {
      result = {PairingOutcome::cancelled, ""};
      break;
    }
    // Checked only between requests: one sent just before the deadline may still bring the token.
    if (clock.now() >= deadline) {
      result = {PairingOutcome::failed, "timed out waiting for the browser - click Sign in again"};
      break;
    }
    const auto answer = site::site_request("POST", "/api/app/pairing/claim",
                                           {{"state", pairing.state}, {"code_verifier", pairing.verifier}});
    // Any status but 200, including 0 for no answer, counts as not linked yet, so a dropped
    // connection is retried until the deadline. After a 200 nothing is retried, even when the
    // token is missing or cannot be saved.
    if (answer.status != 200) {
      clock.sleep_for(kPairingPoll);
      continue;
    }
    const auto token = parse_token_answer(answer.body);
    if (!token) {
      result = {PairingOutcome::failed, "the site's answer had no token"};
    } else if (auto saved = save_account_token(*token); !saved) {
      result = {PairingOutcome::failed, saved.error()};
    } else {
      log_line("connected - API token saved");
      result = {PairingOutcome::connected, ""};
    }
    break;
  }
  // A newer pairing or a Steam sign-in owns the outcome now, even if this one saved a token.
  if (pairing_generation().load() != generation) return {PairingOutcome::cancelled, ""};
  if (result.outcome == PairingOutcome::connected) {
    // Set before the signal is posted, so a thread woken by it already sees the flag.
    signed_in_flag().store(true);
    log_line("connected");
  } else {
    log_line("connect failed: " + result.reason);
  }
  // Posted after a failure too; only the flag tells that a token was saved.
  if (signals != nullptr) signals->post(WakeSignal::signed_in);
  return result;
}

// Holds the clock by reference, so it must outlive the hooks and any worker started through them.
// The two callbacks left empty are tested before each call.
PairingHooks system_pairing_hooks(Clock& clock) {
  return PairingHooks{
      .clock = clock,
      .open_browser = [](const std::string& url) { return platform::open_in_browser(url); },
      .show_account_status = {},
      .notify_main_window = {},
      .spawn =
          [](std::function<void()> body) {
            if (auto started = spawn_detached(std::move(body)); !started)
              panic("cannot start the pairing thread: " + started.error());
          },
  };
}

void start_browser_pairing(PairingHooks& hooks, WakeSignals& signals) {
  if (hooks.notify_main_window) hooks.notify_main_window("signInBrowser");
  auto start = begin_pairing();
  // On failure the generation has already advanced, so an earlier pairing is cancelled all the
  // same.
  if (!start) {
    log_line("connect failed: " + start.error());
    return;
  }
  if (hooks.show_account_status) hooks.show_account_status("settings.openingBrowser");
  // A browser that does not open leaves the address unused; the waiting still ends by its deadline.
  if (auto opened = hooks.open_browser(start->address); !opened)
    log_line("could not open the browser: " + opened.error());
  // The worker may outlive this call, so it captures the clock itself rather than `hooks`, and
  // owns its copy of the pairing. Clock and signals must stay alive until it ends.
  Clock& clock = hooks.clock;
  hooks.spawn(
      [pairing = std::move(*start), &clock, &signals] { (void)claim_pairing(pairing, clock, &signals); });
}

// Waits for the site's answer on the calling thread; whatever keeps the player's hash from being
// read leads to the account page.
void open_my_profile(const OpenBrowser& open_browser) {
  const auto answer = site::site_request("GET", "/api/mobile/auth/me");
  if (answer.status == 200) {
    const auto json = nlohmann::json::parse(answer.body, nullptr, false);
    if (json.is_object()) {
      const auto it = json.find("linkedPlayerHash");
      if (it != json.end() && it->is_string()) {
        (void)open_browser(site_page("/players/" + path_segment(it->get_ref<const std::string&>())));
        return;
      }
    }
  }
  // Status 200 here means the site answered, but without a string linkedPlayerHash.
  log_line("tray: no linked player to open (status " + std::to_string(answer.status) +
           ") - opening the account page");
  (void)open_browser(site_page("/account#linked-player"));
}

}  // namespace tallyhawk::account
