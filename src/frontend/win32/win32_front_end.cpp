#include "frontend/win32/win32_front_end.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cstdio>

#include "app/application.h"
#include "app/desktop_front_end.h"
#include "frontend/win32/settings_window.h"
#include "frontend/win32/tray.h"
#include "shell/log.h"

namespace tallyhawk {

Win32FrontEnd::Win32FrontEnd(Autostart& autostart, Clock& clock) : DesktopFrontEnd(autostart, clock) {}

Win32FrontEnd::~Win32FrontEnd() {
  if (com_ready_) ::CoUninitialize();
}

std::expected<void, std::string> Win32FrontEnd::init_toolkit() {
  // Common controls 6 come through the manifest's activation context; the classes are registered here.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_LINK_CLASS};
  if (!::InitCommonControlsEx(&controls)) return std::unexpected(std::string("common controls cannot be used"));
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (com != S_OK && com != S_FALSE) return std::unexpected(std::string("COM cannot be used"));
  com_ready_ = true;
  if (loop_.message_window() == nullptr) return std::unexpected(std::string("the signal window cannot be made"));
  return {};
}

std::expected<void, std::string> Win32FrontEnd::build_settings_window() {
  // Windows restarts the program after installing its own updates, never after a crash or a hang.
  if (const HRESULT registered =
          ::RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
      FAILED(registered)) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(registered));
    log_line(std::string("could not register for a restart after an update (0x") + code + ")");
  }
  auto window = SettingsWindow::create(*this);
  if (!window) {
    log_line("the settings window could not be made: " + window.error());
    return std::unexpected(window.error());
  }
  settings_ = std::move(*window);
  loop_.set_dialog_window(settings_->window());
  install_signal_handlers();
  settings_->layout();
  return {};
}

void Win32FrontEnd::install_signal_handlers() {
  loop_.set_handler(WakeSignal::signed_in, [this] {
    refresh_everything();
    // Without a main window the flag has nobody to tell; it is consumed all the same.
    account::signed_in_flag().exchange(false);
  });
  loop_.set_handler(WakeSignal::status, [this] { refresh_everything(); });
  loop_.set_handler(WakeSignal::show_settings, [this] { open_app(); });
  loop_.set_handler(WakeSignal::sign_in_request, [this] { start_steam_sign_in(); });
  loop_.set_handler(WakeSignal::browser_fallback, [this] { account::start_browser_pairing(pairing_hooks_, loop_); });
  loop_.set_handler(WakeSignal::update, [this] { react_to_update(); });
}

std::string Win32FrontEnd::main_window_unavailable() {
  return "WebView2 is not available: this build has no WebView2 host";
}

void Win32FrontEnd::open_app() {
  log_line(main_window_unavailable() + " - showing the native settings window");
  if (settings_) settings_->show(true);
}

std::expected<void, std::string> Win32FrontEnd::create_tray(int language) {
  auto tray = Tray::create(*this, language);
  if (!tray) {
    log_line("the tray icon could not be made: " + tray.error());
    return std::unexpected(tray.error());
  }
  tray_ = std::move(*tray);
  return {};
}

void Win32FrontEnd::tear_down() {
  tray_.reset();
  loop_.set_dialog_window(nullptr);
  settings_.reset();
}

// The tray's menu refreshes itself each time it is shown.
void Win32FrontEnd::refresh_everything() {
  refresh_settings_window();
}

void Win32FrontEnd::refresh_settings_window() {
  if (settings_) settings_->refresh();
}

void Win32FrontEnd::show_account_text(const std::string& text) {
  if (settings_) settings_->show_account_status(text);
}

void Win32FrontEnd::show_update_badge(const std::string& version) {
  if (tray_) tray_->show_update_badge(version);
}

std::unique_ptr<FrontEnd> make_desktop_front_end(Autostart& autostart, Clock& clock) {
  return std::make_unique<Win32FrontEnd>(autostart, clock);
}

}  // namespace tallyhawk
