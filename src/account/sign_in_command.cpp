/*
 * Runs sign-in and sign-out for a terminal, telling the user each step on the given stream and
 * returning 0 or 1. Both stop early when the data directory cannot be made. Sign-in tries Steam
 * first and falls back to the browser pairing, waiting for it on the calling thread.
 */
#include "account/sign_in_command.h"

#include "account/steam_signin.h"
#include "platform/files.h"
#include "shell/log.h"
#include "shell/paths.h"

namespace tallyhawk::account {

namespace {
bool prepare_data_dir(std::ostream& out) {
  if (auto made = platform::create_private_directories(data_dir()); !made) {
    out << "Cannot set up the data directory " << data_dir().string() << ": " << made.error() << "\n";
    return false;
  }
  return true;
}
}  // namespace

int run_sign_in_command(Clock& clock, std::ostream& out, const OpenBrowser& open_browser) {
  if (!prepare_data_dir(out)) return 1;
  out << "Signing in through the Steam client..." << std::endl;
  const auto steam = steam_sign_in(system_steam_sign_in_env(clock));
  if (steam) {
    out << "Signed in through the Steam client." << std::endl;
    return 0;
  }
  log_line("Steam client sign-in not possible (" + steam.error() + ") - using the browser");
  out << "Steam client sign-in not possible (" << steam.error() << ") - using the browser." << std::endl;

  // Must follow the Steam attempt: that one advances the pairing generation too and would cancel a
  // pairing begun earlier.
  auto start = begin_pairing();
  if (!start) {
    log_line("connect failed: " + start.error());
    out << "Sign-in failed: " << start.error() << std::endl;
    return 1;
  }
  out << "Open this address in a browser where you are signed in to Tallyhawk:\n  " << start->address
      << "\nWaiting up to 5 minutes..." << std::endl;
  // The result is ignored because the address is already printed and can be opened by hand.
  if (open_browser) (void)open_browser(start->address);
  // No signals are passed, as the outcome is read from the result right here.
  const auto result = claim_pairing(*start, clock, nullptr);
  if (result.outcome == PairingOutcome::connected) {
    out << "Signed in." << std::endl;
    return 0;
  }
  out << "Sign-in failed: " << result.reason << std::endl;
  return 1;
}

int run_sign_out_command(std::ostream& out) {
  if (!prepare_data_dir(out)) return 1;
  if (auto done = sign_out("the command line"); !done) {
    out << "Sign-out failed: " << done.error() << std::endl;
    return 1;
  }
  out << "Signed out." << std::endl;
  return 0;
}

}  // namespace tallyhawk::account
