#pragma once
// The native settings window: language, account, replay folder, autostart, recent uploads and the
// update notice, in standard Windows controls placed by the shared layout.

#include <windows.h>

#include <array>
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ui/settings_layout.h"

namespace tallyhawk {

class Win32FrontEnd;

// Control identifiers: the first control is 1000, the others follow in the layout's order, so that
// a program that drives the window (a test, assistive technology) finds each one by number.
inline constexpr int kFirstControlId = 1000;
inline constexpr const wchar_t* kSettingsWindowClass = L"TallyhawkUploaderSettings";

class SettingsWindow {
 public:
  static std::expected<std::unique_ptr<SettingsWindow>, std::string> create(Win32FrontEnd& app);
  ~SettingsWindow();
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Brings every text and value up to date. What the player is typing into the folder or token
  // input stays unless `inputs_too`: a background refresh must not wipe it.
  void refresh(bool inputs_too = false);
  // `standing_in`: shown because the main window cannot be; the window then says so, with links
  // to the site's pages (and to the runtime's download when `runtime_missing`), until it is closed.
  void show(bool standing_in, bool runtime_missing = false);
  // The main window opened after all: the notice no longer holds.
  void main_window_opened();
  void layout();
  void show_account_status(const std::string& text);
  HWND window() const { return window_; }

 private:
  explicit SettingsWindow(Win32FrontEnd& app);
  std::expected<void, std::string> build();
  void size_to_monitor();
  std::optional<ui::WindowSizing> fit(const RECT& window, UINT dpi) const;
  void make_fonts();
  double scale() const;
  HWND control(ui::Control c) const { return controls_[static_cast<std::size_t>(c)]; }
  void fill_recent_uploads(int language);
  void set_text(ui::Control c, const std::string& text);
  void set_input(ui::Control c, std::string& shown, const std::string& value, bool force);
  std::string text_of(ui::Control c) const;

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void on_command(int id, int code);
  void on_language_changed();
  void on_folder_button();
  void on_choose_folder();
  void on_autostart_clicked();
  void on_save();
  void on_update_button();
  void set_direction(bool rtl);
  void open_account_page();
  void open_site_link(ui::Control c);
  void show_rows(const ui::ShownRows& rows);

  Win32FrontEnd& app_;
  HWND window_ = nullptr;
  std::array<HWND, ui::kControlCount> controls_{};
  HFONT normal_font_ = nullptr;
  HFONT bold_font_ = nullptr;
  UINT dpi_ = 96;
  bool right_to_left_ = false;
  // Shared with the install thread, which may outlive a window that is torn down meanwhile.
  std::shared_ptr<std::atomic<bool>> installing_ = std::make_shared<std::atomic<bool>>(false);
  ui::ShownRows rows_;
  bool standing_in_ = false;
  bool runtime_missing_ = false;
  // The texts put into the two links (a link control reads its text as markup).
  std::array<std::string, 2> link_texts_;
  int language_ = 0;
  std::optional<ui::WindowSizing> sizing_;
  bool refreshing_ = false;
  std::string shown_folder_;
  std::string shown_token_;
};

}  // namespace tallyhawk
