#include "frontend/gtk/gtk_front_end.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "app/application.h"
#include "frontend/gtk/settings_window.h"
#include "frontend/gtk/tray.h"
#include "i18n/native_strings.h"
#include "platform/browser.h"
#include "shell/config.h"
#include "shell/identity.h"
#include "shell/log.h"
#include "shell/panic.h"

namespace tallyhawk {

GtkFrontEnd::GtkFrontEnd(Autostart& autostart, Clock& clock)
    : autostart_(autostart),
      clock_(clock),
      steam_env_(account::system_steam_sign_in_env(clock)),
      pairing_hooks_(account::system_pairing_hooks(clock)) {}

GtkFrontEnd::~GtkFrontEnd() = default;

std::expected<void, std::string> GtkFrontEnd::init_toolkit() {
  // The name the desktop, the window manager and assistive technology know the program by.
  g_set_prgname(kExecutableName.data());
  g_set_application_name("Tallyhawk Uploader");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return std::unexpected("cannot open the display " +
                           std::string(wayland != nullptr && *wayland != '\0' ? wayland
                                       : display != nullptr                   ? display
                                                                              : ""));
  }
  return {};
}

std::expected<void, std::string> GtkFrontEnd::build_settings_window() {
  auto window = SettingsWindow::create(*this);
  if (!window) return std::unexpected(window.error());
  settings_ = std::move(*window);
  pairing_hooks_.show_account_status = [this](std::string_view key) { show_account_status(key); };
  install_signal_handlers();
  settings_->layout();
  return {};
}

void GtkFrontEnd::install_signal_handlers() {
  loop_.set_handler(WakeSignal::signed_in, [this] {
    refresh_everything();
    // The main window, once there is one, comes to the front here and hears "signedIn".
    account::signed_in_flag().store(false);
  });
  loop_.set_handler(WakeSignal::status, [this] { refresh_everything(); });
  loop_.set_handler(WakeSignal::show_settings, [this] { open_app(); });
  loop_.set_handler(WakeSignal::sign_in_request, [this] { start_steam_sign_in(); });
  loop_.set_handler(WakeSignal::browser_fallback,
                    [this] { account::start_browser_pairing(pairing_hooks_, loop_); });
  // Nothing posts these yet: the self-update announces on `update`, the main window's bridge
  // drains its queue on `reply`, and the main window ends itself on `main_window_close`.
  loop_.set_handler(WakeSignal::update, [] {});
  loop_.set_handler(WakeSignal::reply, [] {});
  loop_.set_handler(WakeSignal::main_window_close, [] {});
}

void GtkFrontEnd::open_app() {
  // The main window comes first once it exists; until then the settings window is the window.
  if (settings_) settings_->show();
}

std::expected<void, std::string> GtkFrontEnd::create_tray(int language) {
  auto tray = Tray::create(*this, language);
  if (!tray) {
    log_line("the tray icon could not be made: " + tray.error());
    return std::unexpected(tray.error());
  }
  tray_ = std::move(*tray);
  return {};
}

void GtkFrontEnd::tear_down() {
  tray_.reset();
  settings_.reset();
}

void GtkFrontEnd::start_steam_sign_in() {
  (void)account::start_steam_sign_in(
      steam_env_, loop_, [](std::function<void()> work) { run_in_background(std::move(work)); },
      [this](std::string_view key) { show_account_status(key); });
}

void GtkFrontEnd::switch_autostart(bool on) {
  if (auto switched = autostart_.set_autostart(on); !switched)
    log_line("failed to update autostart registry entry: " + switched.error());
  refresh_everything();
}

void GtkFrontEnd::refresh_everything() {
  if (settings_) settings_->refresh();
  if (tray_) tray_->refresh();
}

void GtkFrontEnd::show_account_status(std::string_view string_key) {
  const auto key = i18n::key_from_name(string_key);
  if (settings_ && key) settings_->show_account_status(std::string(i18n::text(*key, current_language())));
}

void GtkFrontEnd::run_in_background(std::function<void()> work) {
  if (auto started = spawn_detached(std::move(work)); !started)
    log_line("could not start a background task: " + started.error());
}

}  // namespace tallyhawk
