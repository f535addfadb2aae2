#pragma once
// The desktop program on GTK: the tray icon with its menu and the settings window, on the GTK
// main loop. Worker threads reach it only through the loop's wake-up signals.

#include <filesystem>
#include <memory>
#include <optional>

#include "app/desktop_front_end.h"
#include "bridge/bridge.h"
#include "bridge/snapshot.h"
#include "frontend/gtk/gtk_loop.h"

namespace tallyhawk {

class MainWindowProcess;
class SettingsWindow;
class Tray;

class GtkFrontEnd final : public DesktopFrontEnd {
 public:
  GtkFrontEnd(Autostart& autostart, Clock& clock);
  ~GtkFrontEnd() override;

  std::expected<void, std::string> init_toolkit() override;
  std::expected<void, std::string> build_settings_window() override;
  void open_app() override;
  std::expected<void, std::string> create_tray(int language) override;
  UiLoop& loop() override { return loop_; }
  void tear_down() override;

  void refresh_everything() override;
  // The replay folder is missing: the settings window with its folder picker.
  void choose_replay_folder();

  // The main window, or the reason it cannot be shown.
  std::expected<void, std::string> open_main_window();
  bool main_window_is_open() const { return main_ != nullptr; }
  // An event for the page, when there is one.
  void send_event(std::string_view name) override;

 private:
  void install_signal_handlers();
  void show_account_text(const std::string& text) override;
  void show_update_badge(const std::string& version) override;
  void refresh_settings_window() override;
  void close_main_window();
  // Made the first time it is shown; null when it could not be made.
  SettingsWindow* settings_window();
  std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                   const std::optional<std::filesystem::path>& start);

  GtkLoop loop_;
  bridge::BridgeContext bridge_;
  std::unique_ptr<SettingsWindow> settings_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<MainWindowProcess> main_;
  bool opening_ = false;
  // The id of the desktop's launch of this program, until a window has shown with it.
  std::optional<std::string> launch_id_;
  // While the main window is open, the page follows a backlog as it goes up.
  bridge::BacklogEvents backlog_events_;
  guint backlog_timer_ = 0;
  // Why the view gave up, until its window has been taken down.
  std::optional<std::string> broken_;
};

}  // namespace tallyhawk
