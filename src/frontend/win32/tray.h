#pragma once
// The notification-area icon and its menu. A left click opens the program's window; a right
// click refreshes the menu and shows it.

#include <windows.h>

#include <expected>
#include <memory>
#include <string>

namespace tallyhawk {

class Win32FrontEnd;

// The class of the icon's hidden window, which takes the icon's clicks and Explorer's restarts.
inline constexpr const wchar_t* kTrayWindowClass = L"TallyhawkUploaderTray";

class Tray {
 public:
  static std::expected<std::unique_ptr<Tray>, std::string> create(Win32FrontEnd& app, int language);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Checks and texts from the current state and language.
  void refresh();
  void show_update_badge(const std::string& version);

  static constexpr UINT kCallbackMessage = WM_APP + 80;
  enum Entry : UINT { kStatus = 1, kOpen, kOpenFolder, kProfile, kAutostart, kExit };

 private:
  explicit Tray(Win32FrontEnd& app);
  std::expected<void, std::string> build(int language);
  bool add_icon();
  void set_texts(int language);
  void show_menu();
  void choose(UINT entry);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  Win32FrontEnd& app_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  HICON badged_icon_ = nullptr;
  std::wstring tooltip_;
  UINT taskbar_created_ = 0;
  bool added_ = false;
};

}  // namespace tallyhawk
