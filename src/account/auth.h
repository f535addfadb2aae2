#pragma once
// The account token: saving it, signing out, the browser pairing that obtains one,
// and the player's profile page. The Steam route is in steam_signin.h.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/wake_signal.h"

namespace tallyhawk::account {

using OpenBrowser = std::function<std::expected<void, std::string>(const std::string& url)>;

// The trimmed string member "token" of a JSON object; none when missing, empty, not a string or
// not made of visible ASCII characters only.
std::optional<std::string> parse_token_answer(std::string_view body);

// Stores the token (and clears signed_out_by_update); "saving token: {error}" on failure.
std::expected<void, std::string> save_account_token(const std::string& token);

// Removes the token and logs "signed out from {origin}"; the marks stay as they are.
std::expected<void, std::string> sign_out(std::string_view origin = "the main window");

// Advanced by every browser pairing and every Steam sign-in; a pairing whose value is
// no longer current ends silently.
std::atomic<std::uint64_t>& pairing_generation();
// Set by a sign-in that saved a token; consumed by the user-interface thread.
std::atomic<bool>& signed_in_flag();

// A page of the configured site: the base address without trailing slashes, then `path`.
std::string site_page(std::string_view path);

struct PairingStart {
  std::string state;  // 40 lower-case hexadecimal digits; never stored or logged
  // The proof that the claim comes from the program that opened the page (RFC 7636, PKCE): the
  // address carries only its S256 challenge, the claim the verifier itself. The address may be
  // seen by other users of the machine (a browser's command line); the verifier never leaves here.
  std::string verifier;
  std::string address;  // the site's linking page for this state and challenge
  std::uint64_t generation = 0;
};
// Makes the state, the verifier and the address and advances the generation (also when the state
// could not be made, which fails with "no system randomness: {error}").
std::expected<PairingStart, std::string> begin_pairing();

// The S256 code challenge of a verifier: BASE64URL(SHA-256(verifier)), without padding.
std::string pkce_challenge(std::string_view verifier);

enum class PairingOutcome { connected, failed, cancelled };
struct PairingResult {
  PairingOutcome outcome = PairingOutcome::failed;
  std::string reason;  // for failed
};

// Polls the site once a second for up to 300 seconds until the browser linked the state.
// Unless a newer attempt took over, logs the outcome and posts the signed-in signal (when given).
PairingResult claim_pairing(const PairingStart& pairing, Clock& clock, WakeSignals* signals);

struct PairingHooks {
  Clock& clock;
  OpenBrowser open_browser;
  // Shows a native string, by key, in the settings window's account line; may be empty.
  std::function<void(std::string_view string_key)> show_account_status;
  // Sends the main window an event when it is open; may be empty.
  std::function<void(std::string_view event)> notify_main_window;
  // Runs the pairing worker on its own thread.
  std::function<void(std::function<void()>)> spawn;
};
// The hooks of the running program: the user's browser and detached threads.
PairingHooks system_pairing_hooks(Clock& clock);

// User-interface thread: opens the linking page and leaves the waiting to a worker thread.
void start_browser_pairing(PairingHooks& hooks, WakeSignals& signals);

// Opens the linked player's page, or the account page when the site names no player.
void open_my_profile(const OpenBrowser& open_browser);

}  // namespace tallyhawk::account
