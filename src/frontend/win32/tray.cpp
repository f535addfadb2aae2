/*
 * Puts the program in the Windows notification area: an icon with a tooltip, and a menu on right
 * click. A hidden window receives the icon's events; window_procedure finds the Tray through the
 * window's user data and either opens the app or calls show_menu, which refreshes the entries,
 * waits for a choice and hands it to choose. The icon handles and the tooltip are kept as members,
 * so add_icon can put the same state back after Explorer restarts. Work that may take time, such
 * as opening a folder or the profile, goes through run_in_background.
 */
#include "frontend/win32/tray.h"

#include <windows.h>
#include <shellapi.h>

#include "account/auth.h"
#include "app/application.h"
#include "frontend/win32/win32_front_end.h"
#include "i18n/native_strings.h"
#include "platform/browser.h"
#include "platform/system.h"
#include "platform/windows/wide.h"
#include "shell/config.h"
#include "shell/log.h"
#include "ui/status_line.h"
#include "ui/tray_icon.h"

namespace tallyhawk {

namespace {
using platform::win::widen;

// Together with the window handle this number identifies the icon, so adding, modifying and
// deleting must all pass the same one.
constexpr UINT kIconId = 1;

// Windows keeps at most 127 characters of a tooltip.
std::wstring tooltip_text(const std::string& text) {
  std::wstring tip = widen(text);
  if (tip.size() > 127) tip.resize(127);
  return tip;
}

// An icon from straight RGBA rows, top to bottom.
std::expected<HICON, std::string> make_icon(const ui::IconPixels& pixels) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = ui::kIconSize;
  header.bV5Height = -ui::kIconSize;  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // The masks apply to a little-endian 32-bit value, so blue is the first byte in memory. That is
  // why the loop below swaps red and blue: the RGBA bytes 10 20 30 FF (hex) are stored as 30 20 10
  // FF and read as 0xFF102030.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr || bits == nullptr) return std::unexpected(platform::win::last_error_text());
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    out[i + 0] = pixels[i + 2];
    out[i + 1] = pixels[i + 1];
    out[i + 2] = pixels[i + 0];
    out[i + 3] = pixels[i + 3];
  }
  HBITMAP mask = ::CreateBitmap(ui::kIconSize, ui::kIconSize, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = ::CreateIconIndirect(&info);
  // Read before the DeleteObject calls, which could overwrite it. CreateIconIndirect copies both
  // bitmaps, so they are released here whether or not it succeeded.
  const DWORD error = ::GetLastError();
  ::DeleteObject(color);
  if (mask != nullptr) ::DeleteObject(mask);
  if (icon == nullptr) return std::unexpected(platform::win::error_text(error));
  return icon;
}

// Replaces the text alone: FALSE selects the entry by its identifier, not its position, and
// MIIM_STRING leaves the check mark as it was.
void set_item(HMENU menu, UINT id, const std::string& text) {
  const std::wstring wide = widen(text);
  MENUITEMINFOW item{};
  item.cbSize = sizeof item;
  item.fMask = MIIM_STRING;
  item.dwTypeData = const_cast<wchar_t*>(wide.c_str());
  ::SetMenuItemInfoW(menu, id, FALSE, &item);
}
}  // namespace

Tray::Tray(Win32FrontEnd& app) : app_(app) {}

// When build stops halfway, the unique_ptr destroys the Tray and the destructor releases whatever
// exists by then, so build can return early without cleaning up.
std::expected<std::unique_ptr<Tray>, std::string> Tray::create(Win32FrontEnd& app, int language) {
  std::unique_ptr<Tray> tray(new Tray(app));
  if (auto built = tray->build(language); !built) return std::unexpected(built.error());
  return tray;
}

// The icon is added last because it needs the window as its target and the tooltip text already
// set. Messages sent while the window is being created arrive before its user data is set and get
// the default handling.
std::expected<void, std::string> Tray::build(int language) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW cls{};
  cls.lpfnWndProc = window_procedure;
  cls.hInstance = instance;
  cls.lpszClassName = kTrayWindowClass;
  ::RegisterClassW(&cls);
  // A hidden top-level window: Explorer's TaskbarCreated broadcast reaches top-level windows only.
  window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kTrayWindowClass, L"Tallyhawk Uploader", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              instance, nullptr);
  if (window_ == nullptr) return std::unexpected("the tray window: " + platform::win::last_error_text());
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // Windows gives every program the same number for this string, and 0 if the registration fails.
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  ::ChangeWindowMessageFilterEx(window_, taskbar_created_, MSGFLT_ALLOW, nullptr);

  menu_ = ::CreatePopupMenu();
  if (menu_ == nullptr) return std::unexpected("the menu: " + platform::win::last_error_text());
  ::AppendMenuW(menu_, MF_STRING, kStatus, L"");
  ::AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu_, MF_STRING, kOpen, L"");
  ::AppendMenuW(menu_, MF_STRING, kOpenFolder, L"");
  ::AppendMenuW(menu_, MF_STRING, kProfile, L"");
  ::AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu_, MF_STRING, kAutostart, L"");
  ::AppendMenuW(menu_, MF_STRING, kExit, L"");
  // The entries were appended with empty texts; filling them by identifier here uses the same path
  // as each later refresh.
  set_texts(language);
  ::CheckMenuItem(menu_, kAutostart, MF_BYCOMMAND | (app_.autostart().is_autostart_on() ? MF_CHECKED : MF_UNCHECKED));

  auto icon = make_icon(ui::icon_pixels());
  if (!icon) return std::unexpected("the icon: " + icon.error());
  icon_ = *icon;
  tooltip_ = tooltip_text(ui::kTrayTooltip);
  if (!add_icon()) return std::unexpected("Shell_NotifyIconW: " + platform::win::last_error_text());
  return {};
}

// Also called when Explorer restarts, so it relies on members only and prefers the badged icon
// once there is one.
bool Tray::add_icon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = badged_icon_ != nullptr ? badged_icon_ : icon_;
  // The structure starts zeroed and at most one character less than the array holds is copied, so
  // the text stays terminated.
  wcsncpy(data.szTip, tooltip_.c_str(), std::size(data.szTip) - 1);
  if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
  // Version 4: the event comes in the low word, the menu is not shown by a left click.
  data.uVersion = NOTIFYICON_VERSION_4;
  ::Shell_NotifyIconW(NIM_SETVERSION, &data);
  added_ = true;
  return true;
}

// Runs on the thread that created the window, since DestroyWindow fails on any other. The icon
// goes first because its deletion names the window; the user data is then cleared so that messages
// sent during destruction no longer reach this object.
Tray::~Tray() {
  if (added_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    ::Shell_NotifyIconW(NIM_DELETE, &data);
  }
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (menu_ != nullptr) ::DestroyMenu(menu_);
  if (icon_ != nullptr) ::DestroyIcon(icon_);
  if (badged_icon_ != nullptr) ::DestroyIcon(badged_icon_);
}

void Tray::set_texts(int language) {
  auto t = [language](i18n::Key k) { return std::string(i18n::text(k, language)); };
  set_item(menu_, kStatus, ui::status_text(ui::current_status_inputs(), language, ui::system_local_time()));
  set_item(menu_, kOpen, t(i18n::Key::kMenuOpen));
  set_item(menu_, kOpenFolder, t(i18n::Key::kMenuOpenReplayFolder));
  set_item(menu_, kProfile, t(i18n::Key::kMenuMyProfile));
  set_item(menu_, kAutostart, t(i18n::autostart_key(platform::runs_on_windows())));
  set_item(menu_, kExit, t(i18n::Key::kMenuExit));
}

void Tray::refresh() {
  ::CheckMenuItem(menu_, kAutostart, MF_BYCOMMAND | (app_.autostart().is_autostart_on() ? MF_CHECKED : MF_UNCHECKED));
  set_texts(current_language());
}

// Icon and tooltip are sent separately, so the tooltip still announces the update when the badge
// cannot be drawn. Both are stored before being sent, and a later add_icon uses them even if the
// change fails here.
void Tray::show_update_badge(const std::string& version) {
  // Drawn on a new copy of the plain pixels, so a second call does not paint over an earlier
  // badge.
  ui::IconPixels badged = ui::icon_pixels();
  ui::draw_update_badge(badged);
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  if (auto icon = make_icon(badged); !icon) {
    log_line("could not badge the tray icon: " + icon.error());
  } else {
    if (badged_icon_ != nullptr) ::DestroyIcon(badged_icon_);
    badged_icon_ = *icon;
    data.uFlags = NIF_ICON;
    data.hIcon = badged_icon_;
    if (!::Shell_NotifyIconW(NIM_MODIFY, &data))
      log_line("could not badge the tray icon: " + platform::win::last_error_text());
  }
  tooltip_ = tooltip_text(ui::tray_tooltip(version, current_language()));
  data.uFlags = NIF_TIP | NIF_SHOWTIP;
  wcsncpy(data.szTip, tooltip_.c_str(), std::size(data.szTip) - 1);
  if (!::Shell_NotifyIconW(NIM_MODIFY, &data))
    log_line("could not set the tray tooltip: " + platform::win::last_error_text());
}

void Tray::show_menu() {
  refresh();
  POINT at{};
  ::GetCursorPos(&at);
  // Without the foreground the menu would not close when the player clicks elsewhere.
  ::SetForegroundWindow(window_);
  // In a right-to-left language the menu reads from the right, its marks on the right as well.
  UINT flags = TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_BOTTOMALIGN;
  if (i18n::right_to_left(current_language())) flags |= TPM_LAYOUTRTL;
  // TPM_RETURNCMD makes this call wait until the menu closes and return the entry's identifier, or
  // 0 when it was dismissed; no WM_COMMAND is sent. The empty message posted next lets the menu
  // close properly the next time it is shown.
  const UINT chosen = static_cast<UINT>(::TrackPopupMenuEx(menu_, flags, at.x, at.y, window_, nullptr));
  ::PostMessageW(window_, WM_NULL, 0, 0);
  if (chosen != 0) choose(chosen);
}

void Tray::choose(UINT entry) {
  switch (entry) {
    case kStatus:
    case kOpen:
      app_.open_app();
      break;
    case kOpenFolder: {
      // Nothing checks the folder, and an Explorer that does not start is not reported.
      const auto folder = Config::load().playback_dir;
      // The folder is captured by copy, because this function may have returned before the lambda
      // uses it.
      Win32FrontEnd::run_in_background([folder] { (void)platform::show_in_file_manager(folder); });
      break;
    }
    case kProfile:
      Win32FrontEnd::run_in_background([] {
        account::open_my_profile([](const std::string& url) { return platform::open_in_browser(url); });
      });
      break;
    case kAutostart:
      // Switches from the state read now, not from the mark in the menu; the mark follows at the
      // next refresh.
      app_.switch_autostart(!app_.autostart().is_autostart_on());
      break;
    case kExit:
      app_.quit_program();
      break;
    default:
      break;
  }
}

LRESULT CALLBACK Tray::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Tray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Null while the window is being created and again once the destructor has cleared it.
  if (self != nullptr) {
    if (message == kCallbackMessage) {
      // Version 4 follows a left release with NIN_SELECT and a right release with WM_CONTEXTMENU;
      // each click is taken once.
      switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
        // Selecting the icon from the keyboard brings no mouse release, so it needs its own case.
        case NIN_KEYSELECT:
          self->app_.open_app();
          break;
        case WM_CONTEXTMENU:
          self->show_menu();
          break;
        default:
          break;
      }
      return 0;
    }
    // A hidden window of the program: asked to close (taskkill), it stays; the program decides.
    if (message == WM_CLOSE) return 0;
    // The test against 0 matters if the registration failed: show_menu posts WM_NULL, which is 0,
    // and it would otherwise pass for an Explorer restart.
    if (message == self->taskbar_created_ && message != 0) {
      // Explorer restarted: its notification area is new and empty.
      self->added_ = false;
      // If this fails, added_ stays false and the destructor does not try to delete an icon that
      // is not there.
      self->add_icon();
      return 0;
    }
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tallyhawk
