/*
 * Carries requests from the tray, the windows and the page to the account, autostart and update
 * code, and leaves all drawing to virtual methods. Sign-in, folder and file work goes through
 * run_in_background, which logs a thread that fails to start and tells its caller nothing. Account
 * messages arrive as string table names and become text in show_account_status, in the language
 * current at that moment. The sign-in callbacks hold this object's address, so it has to outlive
 * them.
 */
#include "app/desktop_front_end.h"

#include "app/application.h"
#include "i18n/native_strings.h"
#include "platform/browser.h"
#include "shell/log.h"
#include "shell/package.h"
#include "shell/panic.h"
#include "ui/update_reaction.h"
#include "updates/self_update.h"
#include "updates/store_update.h"

namespace tallyhawk {

// A function-local static is built on the first call, so code that fills it during static
// initialisation still finds a live object. Left unfilled, its `run` stays null and main passes
// over it.
WindowProcessEntry& window_process_entry() {
  static WindowProcessEntry entry;
  return entry;
}

DesktopFrontEnd::DesktopFrontEnd(Autostart& autostart, Clock& clock)
    : autostart_(autostart),
      clock_(clock),
      steam_env_(account::system_steam_sign_in_env(clock)),
      pairing_hooks_(account::system_pairing_hooks(clock)) {
  pairing_hooks_.show_account_status = [this](std::string_view key) { show_account_status(key); };
}

void DesktopFrontEnd::start_steam_sign_in() {
  (void)account::start_steam_sign_in(
      steam_env_, loop(), [](std::function<void()> work) { run_in_background(std::move(work)); },
      [this](std::string_view key) { show_account_status(key); });
}

void DesktopFrontEnd::switch_autostart(bool on) {
  if (auto switched = autostart_.set_autostart(on); !switched)
    log_line("failed to update autostart registry entry: " + switched.error());
  // Reached after a failed write too, so the tray and windows redraw whatever the outcome.
  refresh_everything();
}

bridge::BridgeContext DesktopFrontEnd::make_bridge_context(WakeSignals& signals,
                                                           decltype(bridge::BridgeContext::pick_folder) pick_folder) {
  return {.signals = signals,
          .autostart = autostart_,
          .pick_folder = std::move(pick_folder),
          .open_folder =
              [](const std::filesystem::path& folder) {
                // The task takes its own copy of the path: the reference may be gone by the time
                // the thread runs.
                run_in_background([folder] { (void)platform::open_folder(folder); });
              },
          .show_file =
              [](const std::filesystem::path& file) {
                run_in_background([file] { (void)platform::show_in_file_manager(file); });
              },
          .open_in_browser =
              [](const std::string& url) {
                if (auto opened = platform::open_in_browser(url); !opened)
                  log_line("could not open the browser: " + opened.error());
              },
          .spawn = [](std::function<void()> work) { run_in_background(std::move(work)); }};
}

void DesktopFrontEnd::run_in_background(std::function<void()> work) {
  if (auto started = spawn_detached(std::move(work)); !started)
    log_line("could not start a background task: " + started.error());
}

void DesktopFrontEnd::show_account_status(std::string_view string_key) {
  if (const auto key = i18n::key_from_name(string_key))
    show_account_text(std::string(i18n::text(*key, current_language())));
}

void DesktopFrontEnd::react_to_update() {
  ui::UpdateFacts facts;
  facts.packaged = is_packaged();
  // A packaged copy asks only the store, any other copy only the site; facts not asked for keep
  // their defaults.
  if (facts.packaged) {
    facts.store_update_opens_window = updates::store_update_opens_window();
    facts.store_update_available = updates::store_update_available();
  } else {
    facts.site_update = updates::update_available();
  }
  const auto reaction = ui::react_to_update(facts, updates::not_yet_announced);
  if (reaction.page_state) send_event("state");
  if (reaction.badge) show_update_badge(*reaction.badge);
  if (reaction.open_window) {
    open_app();
  } else {
    refresh_settings_window();
  }
}

}  // namespace tallyhawk
