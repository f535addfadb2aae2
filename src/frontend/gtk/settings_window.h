#pragma once
// The native settings window: language, account, replay folder, autostart, recent uploads and
// the update notice, in standard GTK controls placed by the shared layout.

#include <gtk/gtk.h>

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ui/settings_layout.h"

namespace tallyhawk {

class GtkFrontEnd;

class SettingsWindow {
 public:
  static std::expected<std::unique_ptr<SettingsWindow>, std::string> create(GtkFrontEnd& app);
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Brings every text and value up to date. What the player is typing into the folder or token
  // input stays unless `inputs_too`: a background refresh must not wipe it.
  void refresh(bool inputs_too = false);
  // `standing_in`: shown because the main window cannot be; the window then says so, with links
  // to the site's pages, until it is closed or the main window opens after all.
  // `launch_id`: the desktop's launch this window answers, which its showing ends.
  void show(bool standing_in, const std::optional<std::string>& launch_id = std::nullopt);
  // The main window opened: the notice is no longer true.
  void main_window_opened();
  void layout();
  // The account line until the next refresh (while a sign-in starts).
  void show_account_status(const std::string& text);
  bool visible() const;
  // The folder picker, over the window.
  void choose_folder();

 private:
  explicit SettingsWindow(GtkFrontEnd& app);
  void build();
  void size_to_monitor();
  GtkWidget* control(ui::Control c) const { return controls_[static_cast<std::size_t>(c)]; }
  void fill_recent_uploads(int language);
  void set_text(ui::Control c, const std::string& text);
  void set_input(GtkWidget* entry, std::string& shown, const std::string& value, bool force);

  void on_language_changed();
  void on_folder_button();
  void on_folder_chosen(const std::string& path);
  void on_autostart_toggled();
  void on_save();
  void show_rows(const ui::ShownRows& rows);

  GtkFrontEnd& app_;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* recent_view_ = nullptr;
  std::array<GtkWidget*, ui::kControlCount> controls_{};
  gulong language_handler_ = 0;
  gulong autostart_handler_ = 0;
  ui::ShownRows rows_;
  bool standing_in_ = false;
  // Laid out right to left, as the language reads.
  bool right_to_left_ = false;
  int language_ = 0;
  std::optional<ui::WindowSizing> sizing_;
  // What the last refresh put into the two inputs.
  std::string shown_folder_;
  std::string shown_token_;
  GtkFileChooserNative* picker_ = nullptr;
};

}  // namespace tallyhawk
