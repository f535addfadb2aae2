#pragma once
// The desktop program on Win32: the notification-area icon with its menu and the native settings
// window, on the thread's message loop. Worker threads reach it only through the wake-up signals.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/desktop_front_end.h"
#include "frontend/win32/win32_loop.h"

namespace tallyhawk {

class SettingsWindow;
class Tray;

class Win32FrontEnd final : public DesktopFrontEnd {
 public:
  Win32FrontEnd(Autostart& autostart, Clock& clock);
  ~Win32FrontEnd() override;

  std::expected<void, std::string> init_toolkit() override;
  std::expected<void, std::string> build_settings_window() override;
  void open_app() override;
  std::expected<void, std::string> create_tray(int language) override;
  UiLoop& loop() override { return loop_; }
  void tear_down() override;

  void refresh_everything() override;

  // Why the main window cannot be shown in this build.
  static std::string main_window_unavailable();

 private:
  void install_signal_handlers();
  void show_account_text(const std::string& text) override;
  void show_update_badge(const std::string& version) override;
  void refresh_settings_window() override;

  Win32Loop loop_;
  std::unique_ptr<SettingsWindow> settings_;
  std::unique_ptr<Tray> tray_;
  bool com_ready_ = false;
};

}  // namespace tallyhawk
