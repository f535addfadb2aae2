#pragma once
// The desktop program on Win32: the notification-area icon with its menu and the native settings
// window, on the thread's message loop. Worker threads reach it only through the wake-up signals.

#include <filesystem>
#include <memory>
#include <optional>

#include "account/auth.h"
#include "account/steam_signin.h"
#include "app/front_end.h"
#include "autostart/autostart.h"
#include "frontend/win32/win32_loop.h"

namespace tallyhawk {

class SettingsWindow;
class Tray;

class Win32FrontEnd final : public FrontEnd {
 public:
  Win32FrontEnd(Autostart& autostart, Clock& clock);
  ~Win32FrontEnd() override;

  std::expected<void, std::string> init_toolkit() override;
  std::expected<void, std::string> build_settings_window() override;
  void open_app() override;
  std::expected<void, std::string> create_tray(int language) override;
  UiLoop& loop() override { return loop_; }
  void tear_down() override;

  // What the tray and the window ask of the program (interface thread only).
  Autostart& autostart() { return autostart_; }
  void quit_program() { loop_.quit(); }
  void start_steam_sign_in();
  void switch_autostart(bool on);
  // After a change made in one of them, both show it at once.
  void refresh_everything();
  // Work that waits (the site, Explorer) goes to a thread of its own.
  static void run_in_background(std::function<void()> work);

  // Why the main window cannot be shown in this build.
  static std::string main_window_unavailable();

 private:
  void install_signal_handlers();
  void show_account_status(std::string_view string_key);

  Autostart& autostart_;
  Clock& clock_;
  Win32Loop loop_;
  account::SteamSignInEnv steam_env_;
  account::PairingHooks pairing_hooks_;
  std::unique_ptr<SettingsWindow> settings_;
  std::unique_ptr<Tray> tray_;
  bool com_ready_ = false;
};

}  // namespace tallyhawk
