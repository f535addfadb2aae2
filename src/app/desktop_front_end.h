#pragma once
// The desktop front end of this system (GTK on Linux, Win32 on Windows), linked in by the build,
// and what both of them do the same way: each only draws it with its own toolkit.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth.h"
#include "account/steam_signin.h"
#include "app/front_end.h"
#include "autostart/autostart.h"
#include "bridge/bridge.h"
#include "common/clock.h"

namespace tallyhawk {

std::unique_ptr<FrontEnd> make_desktop_front_end(Autostart& autostart, Clock& clock);

// A front end that shows its main window from a process of its own starts this program's file
// with a switch of its choosing first; `main` hands such a command line over to it here.
struct WindowProcessEntry {
  std::string_view switch_name;
  int (*run)(const std::vector<std::string>& args) = nullptr;
};
WindowProcessEntry& window_process_entry();

class DesktopFrontEnd : public FrontEnd {
 public:
  DesktopFrontEnd(Autostart& autostart, Clock& clock);

  // What the tray and the windows ask of the program (interface thread only).
  Autostart& autostart() { return autostart_; }
  void quit_program() { loop().quit(); }
  void start_steam_sign_in();
  void switch_autostart(bool on);
  // After a change made in one of them, every window and the tray show it at once.
  virtual void refresh_everything() = 0;
  // Work that waits (the site, the file manager) goes to a thread of its own.
  static void run_in_background(std::function<void()> work);

 protected:
  // What the main window's page may ask of the desktop: the file manager and the browser on
  // threads of their own, the folder picker through `pick_folder`.
  bridge::BridgeContext make_bridge_context(WakeSignals& signals, decltype(bridge::BridgeContext::pick_folder) pick_folder);

  // The update thread reported: the tray's badge, the window and the page as the shared rules say.
  void react_to_update();
  // A sign-in message by its string table name, in the settings window's account line.
  void show_account_status(std::string_view string_key);

  virtual void show_account_text(const std::string& text) = 0;
  virtual void show_update_badge(const std::string& version) = 0;
  virtual void refresh_settings_window() = 0;
  // For the main window's page, where the front end has one.
  virtual void send_event(std::string_view) {}

  Autostart& autostart_;
  Clock& clock_;
  account::SteamSignInEnv steam_env_;
  account::PairingHooks pairing_hooks_;
};

}  // namespace tallyhawk
