#pragma once
// Signing in through the running Steam client: find the game's Steamworks library, let the
// helper run of this program make a ticket, and exchange the ticket at the site for a token.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/wake_signal.h"

namespace tallyhawk::account {

// The game's Steamworks library in Steam's library folders, or why there is none.
std::expected<std::filesystem::path, std::string> find_game_steam_api();

// The ticket text of the Steam helper's line ("TICKET {hex}"), or the reason it gives none.
std::expected<std::string, std::string> classify_helper_line(std::string_view line);

struct SteamSignInEnv {
  Clock& clock;
  // The program to start as the helper with "--steam-ticket {library}": this program itself.
  std::function<std::expected<std::filesystem::path, std::string>()> helper_program;
};
SteamSignInEnv system_steam_sign_in_env(Clock& clock);

// One attempt without its ending; logs "signed in through the Steam client in {ms} ms" on success.
// The error is the reason the browser takes over.
std::expected<void, std::string> steam_sign_in(const SteamSignInEnv& env);

// True while an attempt runs.
std::atomic<bool>& steam_sign_in_busy();

// The sign-in thread's body: the attempt and its ending (busy flag cleared, then exactly one of
// the signed-in and browser-fallback signals).
void run_steam_sign_in(const SteamSignInEnv& env, WakeSignals& signals);

// User-interface thread: starts an attempt unless one runs; false when one was running.
bool start_steam_sign_in(const SteamSignInEnv& env, WakeSignals& signals,
                         const std::function<void(std::function<void()>)>& spawn,
                         const std::function<void(std::string_view string_key)>& show_account_status = {});

}  // namespace tallyhawk::account
