/*
 * Builds and runs the native settings window out of plain Win32 controls, which also stands in for
 * the main window when that cannot be shown. create() builds the controls, then fits the window to
 * its monitor. From then on refresh() is the one path from state to screen: it loads the
 * configuration, has ui::settings_view turn it into texts and rows, and writes only what differs.
 * Clicks travel the other way, from window_procedure through handle and on_command to a handler
 * that saves or starts something and, where needed, refreshes again. Design sizes are logical
 * pixels and are multiplied by scale() just before they reach Windows.
 */
#include "frontend/win32/settings_window.h"

#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include <cmath>

#include "account/auth.h"
#include "app/application.h"
#include "common/text.h"
#include "frontend/win32/folder_picker.h"
#include "frontend/win32/win32_front_end.h"
#include "i18n/native_strings.h"
#include "platform/browser.h"
#include "platform/system.h"
#include "platform/windows/wide.h"
#include "shell/config.h"
#include "shell/identity.h"
#include "shell/log.h"
#include "shell/package.h"
#include "shell/panic.h"
#include "ui/settings_view.h"
#include "updates/self_update.h"
#include "upload/activity.h"

namespace tallyhawk {

namespace {
using platform::win::narrow;
using platform::win::widen;
using ui::Control;

constexpr int kFontSize = 17;                         // logical pixels
// Serves both as the text limit set on the box and as the point where fill_recent_uploads cuts the
// text.
constexpr std::size_t kRecentUploadsLimit = 8'388'608;  // characters
constexpr int kLanguageListDrop = 320;                  // the open list below the box

// Control ids are the enum value plus a fixed base; on_command and the WM_NOTIFY case subtract the
// same base to get the Control back.
int id_of(Control c) {
  return kFirstControlId + static_cast<int>(c);
}

// Cuts after `limit` whole characters, never inside one. Bytes of the form 10xxxxxx continue a
// character and are not counted. With limit 2, "aéb" counts a and é, meets b at byte 3 and returns
// the first three bytes, "aé".
std::string first_characters_utf8(const std::string& s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == limit) return s.substr(0, i);
  }
  return s;
}

// Multi-line edit controls break lines only at CR LF. The input is expected to have bare line
// feeds: "a\nb" becomes "a\r\nb", while a CR already there would be doubled.
std::wstring with_crlf(const std::string& text) {
  std::wstring out;
  for (const wchar_t c : widen(text)) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  return out;
}

std::wstring window_text(HWND w) {
  const int n = ::GetWindowTextLengthW(w);
  // One place more than the length, because GetWindowTextW also writes a terminating zero. The
  // resize then keeps just the characters really copied, so an empty control gives an empty
  // string.
  std::wstring out(static_cast<size_t>(n) + 1, L'\0');
  out.resize(static_cast<size_t>(::GetWindowTextW(w, out.data(), n + 1)));
  return out;
}
}  // namespace

SettingsWindow::SettingsWindow(Win32FrontEnd& app) : app_(app) {}

std::expected<std::unique_ptr<SettingsWindow>, std::string> SettingsWindow::create(Win32FrontEnd& app) {
  std::unique_ptr<SettingsWindow> w(new SettingsWindow(app));
  // When a control cannot be made, returning here destroys `w`, and the destructor takes down
  // whatever part of the window already exists.
  if (auto built = w->build(); !built) return std::unexpected(built.error());
  w->size_to_monitor();
  return w;
}

SettingsWindow::~SettingsWindow() {
  // The pointer to this object is cleared first, so messages sent while the window is being
  // destroyed go to DefWindowProcW and not into a half-destroyed object.
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  // The fonts go after the window, since its controls use them until they are destroyed.
  if (normal_font_ != nullptr) ::DeleteObject(normal_font_);
  if (bold_font_ != nullptr) ::DeleteObject(bold_font_);
}

// The monitor's dots per inch as Windows last told the window (at creation, then WM_DPICHANGED).
double SettingsWindow::scale() const {
  // 96 dots per inch is scale 1.0, so 144 gives 1.5. Zero, an unknown value, counts as 96.
  return (dpi_ == 0 ? 96 : dpi_) / 96.0;
}

void SettingsWindow::make_fonts() {
  // A negative height asks CreateFontW for the height of the characters rather than of the whole
  // cell. At scale 1.5, 17 becomes 25.5 and is rounded to 26, so -26 is passed.
  const int height = -static_cast<int>(std::lround(kFontSize * scale()));
  auto font = [height](int weight) {
    return ::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
  };
  HFONT normal = font(FW_NORMAL), bold = font(FW_BOLD);
  if (normal_font_ != nullptr) ::DeleteObject(normal_font_);
  if (bold_font_ != nullptr) ::DeleteObject(bold_font_);
  normal_font_ = normal;
  bold_font_ = bold;
  // Controls that do not exist yet are skipped. The same loop serves the first call from build and
  // later calls after a change of scale.
  for (std::size_t i = 0; i < ui::kControlCount; ++i)
    if (controls_[i] != nullptr)
      ::SendMessageW(controls_[i], WM_SETFONT,
                     reinterpret_cast<WPARAM>(ui::is_section_title(static_cast<Control>(i)) ? bold_font_ : normal_font_),
                     TRUE);
}

std::expected<void, std::string> SettingsWindow::build() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = window_procedure;
  cls.hInstance = instance;
  cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // A system colour index plus one is how a window class names a background brush without creating
  // one.
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  cls.lpszClassName = kSettingsWindowClass;
  cls.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
  cls.hIconSm = cls.hIcon;
  ::RegisterClassExW(&cls);
  // The last argument, `this`, comes back in WM_NCCREATE, where window_procedure stores it with
  // the window. The size given here is provisional; size_to_monitor sets the real one.
  window_ = ::CreateWindowExW(0, kSettingsWindowClass, L"Tallyhawk Uploader", WS_OVERLAPPEDWINDOW, 300, 300,
                              ui::kDesignWidth, ui::kDesignHeight, nullptr, nullptr, instance, this);
  if (window_ == nullptr) return std::unexpected("the window: " + platform::win::last_error_text());
  // Must be known before scale() is used below, or the controls would be placed as if for 96 dots
  // per inch.
  dpi_ = ::GetDpiForWindow(window_);

  const double s = scale();
  const bool windows = platform::runs_on_windows();
  for (std::size_t i = 0; i < ui::kControlCount; ++i) {
    const auto c = static_cast<Control>(i);
    ui::Rect r = ui::design_layout()[i];
    const std::wstring text = widen(ui::creation_text(c, kSiteHost, windows));
    const wchar_t* cls_name = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD ex_style = 0;
    switch (c) {
      case Control::language_list:
        cls_name = WC_COMBOBOXW;
        style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        // The height of a drop-down box includes its open list, so the list's room is added while
        // still in logical pixels: 320 becomes 480 at scale 1.5. layout() has to add the same
        // amount, or the first resize would shrink the list.
        r.height += kLanguageListDrop;
        break;
      case Control::download_update:
      case Control::sign_in_steam:
      case Control::open_site:
      case Control::open_replay_folder:
      case Control::choose_folder:
        cls_name = WC_BUTTONW;
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
      case Control::save:
        // Enter in the token or folder box saves, as in a dialog.
        cls_name = WC_BUTTONW;
        style |= BS_DEFPUSHBUTTON | WS_TABSTOP;
        break;
      case Control::autostart:
        cls_name = WC_BUTTONW;
        style |= BS_AUTOCHECKBOX | WS_TABSTOP;
        break;
      case Control::replay_folder_path:
        cls_name = WC_EDITW;
        style |= ES_AUTOHSCROLL | WS_TABSTOP;
        ex_style = WS_EX_CLIENTEDGE;
        break;
      case Control::token_input:
        cls_name = WC_EDITW;
        // The token is a password to the player's account: not shown to whoever looks at the screen.
        style |= ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP;
        ex_style = WS_EX_CLIENTEDGE;
        break;
      case Control::recent_uploads:
        cls_name = WC_EDITW;
        style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP;
        ex_style = WS_EX_CLIENTEDGE;
        break;
      case Control::site_notice:
        // Two lines: the words wrap instead of ending in an ellipsis.
        style |= SS_LEFT | SS_NOPREFIX;
        break;
      case Control::site_replays_link:
      case Control::site_home_link:
        // The SysLink class exists only in version 6 of the common controls. Without it
        // CreateWindowExW fails below and build returns an error.
        cls_name = WC_LINK;
        style |= WS_TABSTOP;
        break;
      default:
        style |= SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS;
        break;
    }
    // The update row is hidden until a refresh finds an update, the notice until the window
    // stands in for the main window.
    if (c == Control::update_label || c == Control::download_update || c == Control::site_notice ||
        c == Control::site_replays_link || c == Control::site_home_link)
      style &= ~WS_VISIBLE;
    const ui::Rect p = ui::to_physical(r, s);
    // For a child window the menu argument carries its id, which WM_COMMAND and WM_NOTIFY report
    // back. Creation order is also the Tab order, so the order of the Control enum decides how the
    // keyboard moves through the window.
    HWND w = ::CreateWindowExW(ex_style, cls_name, text.c_str(), style, p.x, p.y, p.width, p.height, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_of(c))), instance, nullptr);
    if (w == nullptr) return std::unexpected("a control: " + platform::win::last_error_text());
    controls_[i] = w;
  }
  HWND list = control(Control::language_list);
  // Added in index order to an unsorted list, so a position in the list is the language index.
  // refresh and on_language_changed both depend on that.
  for (int i = 0; i < i18n::kLanguageCount; ++i)
    ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(i18n::language_name(i)).c_str()));
  ::SendMessageW(control(Control::recent_uploads), EM_SETREADONLY, TRUE, 0);
  ::SendMessageW(control(Control::recent_uploads), EM_SETLIMITTEXT, kRecentUploadsLimit, 0);
  // Comes last because it sends the font to the controls that exist at that moment.
  make_fonts();
  return {};
}

// The design sizes are logical pixels: the window is made that big times the scale of the monitor
// it opens on, whatever size it was created with.
std::optional<ui::WindowSizing> SettingsWindow::fit(const RECT& window, UINT dpi) const {
  // Works out size and smallest size for the monitor nearest to `window`, at the `dpi` given by
  // the caller. Returns nothing when any measurement fails; callers then keep what they have.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT frame{0, 0, 0, 0};
  const HMONITOR nearest = ::MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST);
  // Adjusting an empty rectangle leaves just the borders and title bar: edges of -8 and 8, say,
  // mean the frame adds 16 pixels to the width. FALSE says the window has no menu.
  if (dpi == 0 || nearest == nullptr || !::GetMonitorInfoW(nearest, &monitor) ||
      !::AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                                  static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_EXSTYLE)), dpi))
    return std::nullopt;
  // The work area is the monitor without the taskbar, so the window is fitted to the room really
  // free.
  const RECT& work = monitor.rcWork;
  return ui::size_settings_window_at_scale(
      {window.left, window.top, window.right - window.left, window.bottom - window.top}, frame.right - frame.left,
      frame.bottom - frame.top, dpi / 96.0, {work.left, work.top, work.right - work.left, work.bottom - work.top});
}

void SettingsWindow::size_to_monitor() {
  RECT window{};
  std::optional<ui::WindowSizing> sizing;
  if (::GetWindowRect(window_, &window)) sizing = fit(window, dpi_);
  if (!sizing) {
    log_line("could not measure the settings window - leaving its size alone");
    return;
  }
  // Kept before the window is resized, because SetWindowPos can send WM_GETMINMAXINFO at once and
  // that case reads sizing_.
  sizing_ = sizing;
  ::SetWindowPos(window_, nullptr, sizing->left, sizing->top, sizing->width, sizing->height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  log_line(ui::sizing_log_line(*sizing));
}

// Goes from physical to logical pixels, lets ui::settings_layout place the controls for the
// current rows, and converts back. A client area 1200 pixels wide at scale 1.5 is laid out as 800.
// Without a layout for that size the controls stay where they are.
void SettingsWindow::layout() {
  RECT client{};
  if (!::GetClientRect(window_, &client)) return;
  const double s = scale();
  const int cw = static_cast<int>(std::lround((client.right - client.left) / s));
  const int ch = static_cast<int>(std::lround((client.bottom - client.top) / s));
  const auto placed = ui::settings_layout(cw, ch, rows_);
  if (!placed) return;
  // Moves all controls in one step, so they are not seen moving one by one.
  HDWP batch = ::BeginDeferWindowPos(static_cast<int>(ui::kControlCount));
  for (std::size_t i = 0; i < ui::kControlCount; ++i) {
    ui::Rect r = (*placed)[i];
    if (static_cast<Control>(i) == Control::language_list) r.height += kLanguageListDrop;
    const ui::Rect p = ui::to_physical(r, s);
    // DeferWindowPos may return a different handle, so the result replaces the old one. After a
    // failure it is null, and the batch must be neither added to nor ended.
    if (batch != nullptr)
      batch = ::DeferWindowPos(batch, controls_[i], nullptr, p.x, p.y, p.width, p.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (batch != nullptr) ::EndDeferWindowPos(batch);
  ::InvalidateRect(window_, nullptr, TRUE);
}

// A right-to-left language mirrors the window: the controls are laid out from the right edge
// and read from the right. The layout is the same; the window's coordinates are what flip.
void SettingsWindow::set_direction(bool rtl) {
  // refresh calls this every time; only a real change of direction touches styles and layout.
  if (rtl == right_to_left_) return;
  right_to_left_ = rtl;
  const auto flip = [rtl](HWND w, LONG_PTR bits) {
    const LONG_PTR ex = ::GetWindowLongPtrW(w, GWL_EXSTYLE);
    ::SetWindowLongPtrW(w, GWL_EXSTYLE, rtl ? (ex | bits) : (ex & ~bits));
  };
  flip(window_, WS_EX_LAYOUTRTL);
  for (std::size_t i = 0; i < ui::kControlCount; ++i) {
    // A folder path and a token are left-to-right text in any language: their boxes move to the
    // mirrored place and keep reading from the left.
    const auto c = static_cast<Control>(i);
    if (c == Control::replay_folder_path || c == Control::token_input) continue;
    flip(controls_[i], WS_EX_LAYOUTRTL | WS_EX_RTLREADING);
  }
  ::SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  layout();
}

void SettingsWindow::set_text(Control c, const std::string& text) {
  if (c == Control::site_replays_link || c == Control::site_home_link) {
    // The whole text is the one link; a translation is never read as markup of its own.
    std::string& shown = link_texts_[c == Control::site_replays_link ? 0 : 1];
    // Compared with the remembered plain text, since the control itself holds the text wrapped in
    // link markup and would never match.
    if (shown == text) return;
    shown = text;
    // Escaped in one pass over the original characters, so the ampersand that begins an escape is
    // not escaped again.
    std::string escaped;
    for (const char ch : text) {
      if (ch == '<') escaped += "&lt;";
      else if (ch == '>') escaped += "&gt;";
      else if (ch == '&') escaped += "&amp;";
      else escaped += ch;
    }
    ::SetWindowTextW(control(c), widen("<a>" + escaped + "</a>").c_str());
    return;
  }
  HWND w = control(c);
  const std::wstring wanted = widen(text);
  // Writing only on a change spares a repaint at each refresh.
  if (window_text(w) != wanted) ::SetWindowTextW(w, wanted.c_str());
}

std::string SettingsWindow::text_of(Control c) const {
  return narrow(window_text(control(c)));
}

// `shown` is what the program last put in the box. If the box still holds it, the new value
// replaces both. If shown is "abc" and the box says "abcd", the player has typed, and box and
// shown both stay as they are unless `force` is set.
void SettingsWindow::set_input(Control c, std::string& shown, const std::string& value, bool force) {
  const std::string now = text_of(c);
  if (!force && now != shown) return;  // the player is editing it
  if (now != value) ::SetWindowTextW(control(c), widen(value).c_str());
  shown = value;
}

void SettingsWindow::show_account_status(const std::string& text) {
  // Lasts until the next refresh, which writes the view's own text into the same control.
  set_text(Control::account_status, text);
}

void SettingsWindow::refresh(bool inputs_too) {
  // Setting texts and selections can make controls send WM_COMMAND straight away. While this flag
  // is set on_command ignores them, so a refresh is never taken for the player's action.
  refreshing_ = true;
  const Config settings = Config::load();
  language_ = i18n::current_language_for(settings.language, platform::user_locale_name());
  ui::SettingsInputs in;
  in.language = language_;
  in.playback_dir = settings.playback_dir.string();
  in.update_version = updates::update_available();
  in.autostart_on = app_.autostart().is_autostart_on();
  in.replay_count = ui::count_replays(settings.playback_dir);
  in.windows = platform::runs_on_windows();
  in.system_package = system_package_manager().has_value();
  in.site_notice = standing_in_;
  in.runtime_missing = standing_in_ && runtime_missing_;
  in.status = ui::current_status_inputs();
  const ui::SettingsView v = ui::settings_view(in, ui::system_local_time());

  set_direction(i18n::right_to_left(language_));
  const std::wstring title = widen(v.title);
  if (window_text(window_) != title) ::SetWindowTextW(window_, title.c_str());
  for (std::size_t i = 0; i < ui::kControlCount; ++i) {
    const auto c = static_cast<Control>(i);
    switch (c) {
      case Control::language_list:
      case Control::replay_folder_path:
      case Control::token_input:
      case Control::recent_uploads:
        // These hold a choice, typed text or a long list, and are updated below under their own
        // rules.
        break;
      default:
        set_text(c, v.text[i]);
    }
  }
  HWND list = control(Control::language_list);
  if (::SendMessageW(list, CB_GETCURSEL, 0, 0) != v.language) ::SendMessageW(list, CB_SETCURSEL, v.language, 0);
  show_rows(v.rows);
  // Has to follow the loop above, which has just written the ordinary update text into this label.
  if (installing_->load())
    set_text(Control::update_label, std::string(i18n::text(i18n::Key::kStatusInstallingUpdate, language_)));
  // A disabled button is the sign that this window started an install, and installing_ goes back
  // to false only when that install fails. Enabling the button makes this branch run once per
  // failure, so the browser is not opened again by the next refresh.
  if (::IsWindowEnabled(control(Control::download_update)) == FALSE && !installing_->load()) {
    // An install from this window failed ("update failed: ..." is in the log): the build can still
    // be fetched by hand from the site.
    ::EnableWindow(control(Control::download_update), TRUE);
    open_account_page();
  }
  set_input(Control::replay_folder_path, shown_folder_, v.replay_folder_path, inputs_too);
  set_input(Control::token_input, shown_token_, v.token, inputs_too);
  ::SendMessageW(control(Control::autostart), BM_SETCHECK, v.autostart_on ? BST_CHECKED : BST_UNCHECKED, 0);
  // A hidden window is spared the long text; show() fills the box itself when the window is
  // opened.
  if (::IsWindowVisible(window_)) fill_recent_uploads(language_);
  refreshing_ = false;
}

void SettingsWindow::show_rows(const ui::ShownRows& rows) {
  // Works by difference: a row is shown or hidden only when rows_ changes, so visibility must not
  // be changed elsewhere behind its back.
  if (rows == rows_) return;
  rows_ = rows;
  // SW_SHOWNA shows a control without activating it, so the focus stays where the player has it.
  const auto show = [this](Control c, bool shown) { ::ShowWindow(control(c), shown ? SW_SHOWNA : SW_HIDE); };
  show(Control::update_label, rows_.update_row);
  show(Control::download_update, rows_.update_row && rows_.update_button);
  // Without the button the update text has two lines, and wraps into them.
  HWND label = control(Control::update_label);
  const LONG_PTR style = ::GetWindowLongPtrW(label, GWL_STYLE);
  ::SetWindowLongPtrW(label, GWL_STYLE, rows_.update_button ? (style | SS_ENDELLIPSIS) : (style & ~SS_ENDELLIPSIS));
  for (Control c : {Control::site_notice, Control::site_replays_link, Control::site_home_link})
    show(c, rows_.site_notice);
  // rows_ is already the new value here, and layout() uses it to give rows their room or take it
  // back.
  layout();
}

void SettingsWindow::fill_recent_uploads(int language) {
  const std::wstring text =
      with_crlf(first_characters_utf8(upload::recent_uploads_text(std::nullopt, language), kRecentUploadsLimit));
  HWND box = control(Control::recent_uploads);
  // Leaving an unchanged text alone also keeps the player's scroll position and selection.
  if (window_text(box) == text) return;
  ::SetWindowTextW(box, text.c_str());
  // The summary and the newest uploads come first: the top stays in view after every upload.
  ::SendMessageW(box, EM_SETSEL, 0, 0);
  ::SendMessageW(box, WM_VSCROLL, SB_TOP, 0);
}

void SettingsWindow::show(bool standing_in, bool runtime_missing) {
  // Said once for as long as the window stays open: a later opening decides afresh.
  const bool still = standing_in_ && ::IsWindowVisible(window_) != FALSE;
  // An ordinary opening does not touch the reason, so a notice still on screen keeps its wording
  // and its links.
  if (standing_in) runtime_missing_ = runtime_missing;
  standing_in_ = standing_in || still;
  refresh();
  // Needed besides refresh(), which skips this box while the window is not yet visible.
  fill_recent_uploads(language_);
  ::ShowWindow(window_, ::IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  ::SetForegroundWindow(window_);
  ::SetFocus(window_);
}

void SettingsWindow::main_window_opened() {
  // Without a notice on screen there is nothing to take back, and the refresh is saved.
  if (!standing_in_) return;
  standing_in_ = false;
  runtime_missing_ = false;
  refresh();
}

LRESULT CALLBACK SettingsWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<SettingsWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // window_ is still null while CreateWindowExW runs, so creation messages, WM_NCCREATE among
  // them, get their default handling. handle() therefore never runs before window_ is set.
  if (self != nullptr && self->window_ == window) return self->handle(message, wparam, lparam);
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT SettingsWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      // Esc, through the dialog keyboard handling: the same as the close box.
      if (LOWORD(wparam) == IDCANCEL) {
        ::ShowWindow(window_, SW_HIDE);
        return 0;
      }
      // The low word is the control's id, the high word what happened to it.
      on_command(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case DM_GETDEFID:
      // Asked by the dialog keyboard handling when Enter is pressed.
      return MAKELRESULT(id_of(Control::save), DC_HASDEFID);
    case WM_NOTIFY: {
      // A link clicked, or Enter on one that has the focus.
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      const auto c = static_cast<Control>(header->idFrom - kFirstControlId);
      if ((header->code == NM_CLICK || header->code == NM_RETURN) &&
          (c == Control::site_replays_link || c == Control::site_home_link))
        open_site_link(c);
      return 0;
    }
    case WM_SIZE:
      layout();
      return 0;
    case WM_GETMINMAXINFO:
      // Until a sizing was worked out, Windows' default limits apply.
      if (sizing_) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize.x = sizing_->min_width;
        info->ptMinTrackSize.y = sizing_->min_height;
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // Another monitor, or its scale changed: the suggested rectangle keeps the same logical
      // size; the fonts, the smallest size and the controls follow the new scale.
      const RECT suggested = *reinterpret_cast<const RECT*>(lparam);
      // Set first, because make_fonts and layout read it through scale().
      dpi_ = HIWORD(wparam);
      make_fonts();
      // Renewed before the window is moved, so the smallest size enforced during the move is that
      // of the new scale. If measuring fails, the earlier sizing stays.
      if (auto refit = fit(suggested, HIWORD(wparam)); refit) sizing_ = refit;
      ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
      // Called outright, since WM_SIZE comes only if the pixel size changed, while the scale has
      // changed in any case.
      layout();
      return 0;
    }
    case WM_CLOSE:
      // Closing only hides: the window lives for the whole run.
      ::ShowWindow(window_, SW_HIDE);
      return 0;
    case WM_ENDSESSION:
      // Zero means the end of the session was called off, and the program carries on.
      if (wparam != 0) {
        log_line("Windows asked the app to close (an update, sign-out or shutdown) - quitting");
        ::PostQuitMessage(0);
      }
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

void SettingsWindow::on_command(int id, int code) {
  if (refreshing_) return;
  const int index = id - kFirstControlId;
  // Ids outside the control range are dropped before the cast, so the switch below sees real
  // controls only.
  if (index < 0 || index >= static_cast<int>(ui::kControlCount)) return;
  const auto c = static_cast<Control>(index);
  if (c == Control::language_list) {
    if (code == CBN_SELCHANGE) on_language_changed();
    return;
  }
  // Edit boxes report typing and focus through WM_COMMAND too; those codes end here. Enter arrives
  // as a click on Save, by way of DM_GETDEFID.
  if (code != BN_CLICKED) return;
  switch (c) {
    case Control::download_update:
      on_update_button();
      break;
    case Control::open_site:
      open_account_page();
      break;
    case Control::sign_in_steam:
      app_.start_steam_sign_in();
      break;
    case Control::open_replay_folder:
      on_folder_button();
      break;
    case Control::choose_folder:
      on_choose_folder();
      break;
    case Control::autostart:
      on_autostart_clicked();
      break;
    case Control::save:
      on_save();
      break;
    default:
      break;
  }
}

void SettingsWindow::open_account_page() {
  if (auto opened = platform::open_in_browser(account::site_page("/account")); !opened)
    log_line("could not open the browser: " + opened.error());
}

void SettingsWindow::open_site_link(Control c) {
  // Uses the same condition as refresh(), so the address opened belongs to the link text being
  // shown. An address that is_notice_link does not accept is not opened.
  const auto address = ui::site_link_address(c, kSiteHost, standing_in_ && runtime_missing_);
  if (!address || !ui::is_notice_link(*address, kSiteHost)) return;
  log_line("opening " + *address + " from the settings window");
  if (auto opened = platform::open_in_browser(*address); !opened) log_line("could not open the browser: " + opened.error());
}

// Windows has no main window here, so its update button would be out of reach: this button
// installs the verified build the same way, and the new build takes over through the
// single-instance hand-over. The site's account page remains the way when nothing is staged or
// the install fails.
void SettingsWindow::on_update_button() {
  if (!updates::update_ready()) {
    open_account_page();
    return;
  }
  // exchange returns the earlier value: true means an install is already running, and a second
  // click does nothing.
  if (installing_->exchange(true)) return;
  ::EnableWindow(control(Control::download_update), FALSE);
  set_text(Control::update_label, std::string(i18n::text(i18n::Key::kStatusInstallingUpdate, language_)));
  // Captures a copy of installing_ and the loop, not `this`, so the background thread touches no
  // window. The interface is updated by the refresh that the posted signal causes.
  Win32FrontEnd::run_in_background([installing = installing_, &loop = app_.loop()] {
    if (!updates::install_update()) {
      // Cleared before the signal is posted; otherwise the refresh could still see an install
      // running and leave the button disabled. After success the flag stays set.
      installing->store(false);
      loop.post(WakeSignal::status);  // the refresh opens the account page and enables the button
    }
  });
}

void SettingsWindow::on_language_changed() {
  const auto index = ::SendMessageW(control(Control::language_list), CB_GETCURSEL, 0, 0);
  // CB_GETCURSEL gives -1 when nothing is selected.
  if (index < 0 || index >= i18n::kLanguageCount) return;
  const std::string code(i18n::language_code(static_cast<int>(index)));
  if (auto saved = Config::update([&code](Config& c) { c.language = code; }); !saved)
    log_line("failed to save language: " + saved.error());
  // Runs even if saving failed: the list then goes back to the language the configuration really
  // holds.
  app_.refresh_everything();
}

void SettingsWindow::on_folder_button() {
  const auto folder = Config::load().playback_dir;
  std::error_code ec;
  // With an error code no exception is thrown; a folder that cannot be examined counts as missing.
  if (std::filesystem::is_directory(folder, ec)) {
    // Run in the background so the window does not wait for the folder to open. The path is
    // copied, as this method returns at once.
    Win32FrontEnd::run_in_background([folder] { (void)platform::open_folder(folder); });
    return;
  }
  log_line("replay folder does not exist: " + folder.string());
  refresh();
}

void SettingsWindow::on_choose_folder() {
  const auto chosen = pick_folder(window_, std::string(i18n::text(i18n::Key::kSettingsFolderDialogTitle, language_)),
                                  Config::load().playback_dir);
  if (!chosen) return;
  ::SetWindowTextW(control(Control::replay_folder_path), chosen->c_str());
  if (auto saved = Config::update([&chosen](Config& c) { c.playback_dir = *chosen; }); !saved)
    log_line("failed to save playback dir: " + saved.error());
  // Forced, because the box now differs from shown_folder_ and an ordinary refresh would take that
  // for the player's typing.
  refresh(true);
}

void SettingsWindow::on_autostart_clicked() {
  // An automatic check box has already switched itself when the click is reported, so this reads
  // the state the player wants.
  const bool on = ::SendMessageW(control(Control::autostart), BM_GETCHECK, 0, 0) == BST_CHECKED;
  app_.switch_autostart(on);
}

// Saves both boxes in one update, with surrounding blanks removed: "  abc " is stored as "abc".
// The two treat empty differently: an empty token box removes the stored token, an empty folder
// box leaves the stored folder as it was.
void SettingsWindow::on_save() {
  const std::string token(text::trim(text_of(Control::token_input)));
  const std::string folder(text::trim(text_of(Control::replay_folder_path)));
  auto saved = Config::update([&](Config& c) {
    if (!token.empty()) {
      c.api_token = token;
      c.signed_out_by_update = false;
    } else {
      c.api_token.reset();
    }
    if (!folder.empty()) c.playback_dir = platform::win::utf8_path(folder);
  });
  if (saved) {
    log_line("settings saved manually from the settings window");
  } else {
    log_line("failed to save settings: " + saved.error());
  }
  // Forced, so the boxes show the stored values, and shown_token_ and shown_folder_ match them
  // again for the next check for typing.
  refresh(true);
  app_.refresh_everything();
}

}  // namespace tallyhawk
