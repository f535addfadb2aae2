#pragma once
// The desktop program on Win32: the notification-area icon with its menu, the main window with
// its WebView2 control and the native settings window, on the thread's message loop. Worker
// threads reach it only through the wake-up signals.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/desktop_front_end.h"
#include "bridge/bridge.h"
#include "bridge/snapshot.h"
#include "frontend/win32/main_window.h"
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

  // How the main window's control is made: the loader beside the program unless a test hands in
  // a stand-in for the runtime.
  void set_webview2(CreateWebView2Environment create) { create_environment_ = create; }
  MainWindow* main_window() const { return main_.get(); }

 private:
  std::expected<void, std::string> open_main_window();
  void close_main_window();
  void main_window_failed(const std::string& error);
  void send_event(std::string_view name) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start);
  void install_signal_handlers();
  void show_account_text(const std::string& text) override;
  void show_update_badge(const std::string& version) override;
  void refresh_settings_window() override;

  Win32Loop loop_;
  std::unique_ptr<SettingsWindow> settings_;
  std::unique_ptr<Tray> tray_;
  bool com_ready_ = false;
  bridge::BridgeContext bridge_;
  CreateWebView2Environment create_environment_ = nullptr;
  std::unique_ptr<MainWindow> main_;
  // Why the window is to come down, when it is not the player closing it.
  std::optional<std::string> broken_;
  bool closing_ = false;
  bridge::BacklogEvents backlog_events_;
  UINT_PTR backlog_timer_ = 0;
};

}  // namespace tallyhawk
