// The real tallyhawk-uploader.exe under Wine, driven the way a player and Windows drive it: the
// settings window found and worked with the Win32 API from this separate program, the hand-over
// between two starts, and a temp.rec that the game holds.

#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "frontend/win32/main_window.h"
#include "frontend/win32/settings_window.h"
#include "frontend/win32/tray.h"
#include "i18n/native_strings.h"
#include "platform/windows/wide.h"
#include "shell/identity.h"
#include "support/child_process.h"
#include "windows/support/recorded_browser.h"
#include "support/devsite.h"
#include "support/temp_dir.h"
#include "ui/settings_layout.h"
#include "upload/activity.h"

namespace tallyhawk {
namespace {

using namespace std::chrono_literals;
using platform::win::narrow;
using platform::win::widen;
using testing::ChildProcess;
using testing::eventually;
using testing::read_file;
using testing::RecordedBrowser;
using testing::TempDir;
using ui::Control;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string toml_path(const std::filesystem::path& path) {
  std::string out;
  for (const char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// WM_GETTEXT itself: GetWindowText of another process's window reads only its caption, never
// what an edit control holds.
std::wstring text_of(HWND w) {
  const auto n = ::SendMessageW(w, WM_GETTEXTLENGTH, 0, 0);
  std::wstring out(static_cast<size_t>(n) + 1, L'\0');
  out.resize(static_cast<size_t>(::SendMessageW(w, WM_GETTEXT, static_cast<WPARAM>(n + 1),
                                                reinterpret_cast<LPARAM>(out.data()))));
  return out;
}

bool run_value_exists() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  const bool found = ::RegQueryValueExW(key, L"TallyhawkUploader", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  ::RegCloseKey(key);
  return found;
}

// The window's pixels as a 24-bit BMP, for a person to look at.
void save_screenshot(HWND window, const std::filesystem::path& file) {
  RECT r{};
  ::GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  ::SelectObject(memory, old);
  BITMAPINFOHEADER info{sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB};
  const int stride = (w * 3 + 3) & ~3;
  std::string pixels(static_cast<size_t>(stride) * h, '\0');
  ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
}

class Program {
 public:
  Program(const TempDir& tmp, const std::vector<std::string>& args = {},
          const std::filesystem::path& program = std::filesystem::path(UPLOADER_PATH))
      : data_(tmp / "config" / "TallyhawkUploader"),
        child_(std::make_unique<ChildProcess>(
            program, args,
            std::map<std::string, std::string>{{"APPDATA", (tmp / "config").string()},
                                               {"LOCALAPPDATA", (tmp / "local").string()}},
            tmp.path())) {}

  std::string log() const {
    std::error_code ec;
    return std::filesystem::exists(data_ / "uploader.log", ec) ? read_file(data_ / "uploader.log") : "";
  }
  bool wait_log(const std::string& part, std::chrono::milliseconds timeout = 30s) const {
    return eventually([&] { return log().find(part) != std::string::npos; }, timeout);
  }
  // The settings window of this process, once it is shown.
  HWND settings_window(std::chrono::milliseconds timeout = 30s) const {
    HWND found = nullptr;
    eventually(
        [&] {
          for (HWND w = ::FindWindowExW(nullptr, nullptr, kSettingsWindowClass, nullptr); w != nullptr;
               w = ::FindWindowExW(nullptr, w, kSettingsWindowClass, nullptr)) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(w, &owner);
            if (owner == static_cast<DWORD>(child_->pid()) && ::IsWindowVisible(w)) found = w;
          }
          return found != nullptr;
        },
        timeout);
    return found;
  }
  ChildProcess& process() { return *child_; }
  const std::filesystem::path& data() const { return data_; }

 private:
  std::filesystem::path data_;
  std::unique_ptr<ChildProcess> child_;
};

HWND control(HWND window, Control c) {
  return ::GetDlgItem(window, kFirstControlId + static_cast<int>(c));
}

// Where each control sits in the client area, in logical pixels (the test display is at 96 dpi).
ui::Rect place_of(HWND window, Control c) {
  RECT r{};
  ::GetWindowRect(control(window, c), &r);
  ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Wine has no WebView2 runtime: every opening of the settings window stands in for the main
// window and links to the runtime's download.
constexpr ui::ShownRows kStandingIn{.site_notice = true, .long_links = true};

void expect_layout(HWND window, const ui::Layout& expected, const std::string& what) {
  for (std::size_t i = 0; i < ui::kControlCount; ++i) {
    const auto c = static_cast<Control>(i);
    // Hidden until an update is announced; a drop-down list's height is the system's.
    if (c == Control::update_label || c == Control::download_update) continue;
    ui::Rect got = place_of(window, c);
    ui::Rect want = expected[i];
    if (c == Control::language_list) got.height = want.height = 0;
    EXPECT_EQ(got, want) << what << ": control " << i << " at " << got.x << "," << got.y << " " << got.width << "x"
                         << got.height;
  }
}

std::pair<int, int> client_size(HWND window) {
  RECT r{};
  ::GetClientRect(window, &r);
  return {r.right, r.bottom};
}

TEST(SettingsWindow, TextsPlacesSaveAutostartAndLanguageAsThePlayerSeesThem) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "PLAYBACK");
  testing::write_file(tmp / "PLAYBACK" / "one.rec", "a");
  testing::write_file(tmp / "PLAYBACK" / "two.REC", "b");
  testing::write_file(tmp / "PLAYBACK" / "notes.txt", "c");
  testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                      "api_base_url = \"http://127.0.0.1:9\"\nplayback_dir = \"" + toml_path(tmp / "PLAYBACK") +
                          "\"\nlanguage = \"en\"\n");
  Program program(tmp);
  const HWND window = program.settings_window();
  ASSERT_NE(window, nullptr) << program.log();
  EXPECT_NE(program.log().find("WebView2 is not available: "), std::string::npos);
  EXPECT_NE(program.log().find(" - showing the native settings window\n"), std::string::npos);
  // The manifest makes the program aware of each monitor's scale (it lays itself out again on
  // WM_DPICHANGED instead of being stretched by the system).
  EXPECT_EQ(::GetAwarenessFromDpiAwarenessContext(::GetWindowDpiAwarenessContext(window)),
            DPI_AWARENESS_PER_MONITOR_AWARE);

  const int en = i18n::language_from_code("en");
  auto t = [](i18n::Key k, int language) { return widen(i18n::text(k, language)); };
  EXPECT_EQ(text_of(window), t(i18n::Key::kSettingsTitle, en));
  EXPECT_EQ(text_of(control(window, Control::account_title)), t(i18n::Key::kSettingsAccount, en));
  EXPECT_EQ(text_of(control(window, Control::account_status)), t(i18n::Key::kSettingsNotConnected, en));
  EXPECT_EQ(text_of(control(window, Control::sign_in_steam)), t(i18n::Key::kSettingsSignInSteam, en));
  EXPECT_EQ(text_of(control(window, Control::autostart)), L"Start with Windows");
  EXPECT_EQ(text_of(control(window, Control::save)), t(i18n::Key::kSettingsSave, en));
  EXPECT_EQ(text_of(control(window, Control::replay_folder_title)), L"Replay folder (PLAYBACK):");
  EXPECT_EQ(text_of(control(window, Control::replay_folder_path)), (tmp / "PLAYBACK").native());
  EXPECT_EQ(narrow(text_of(control(window, Control::folder_status))),
            i18n::fill(i18n::text(i18n::Key::kSettingsRecFileCount, en), {{"{n}", "2"}}));

  // As sized at start, then at the design width and 200 logical pixels wider: the layout's places,
  // control by control (the test display is at 96 dpi, one pixel per logical pixel).
  const auto [cw, ch] = client_size(window);
  EXPECT_EQ(cw, ui::kDesignWidth);
  expect_layout(window, *ui::settings_layout(cw, ch, kStandingIn), "as sized at start");
  const auto set_client_width = [&](int width) {
    RECT outer{};
    ::GetWindowRect(window, &outer);
    ::SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + width - client_size(window).first,
                   outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER);
    return eventually([&] { return client_size(window).first == width; }, 5s);
  };
  ASSERT_TRUE(set_client_width(ui::kDesignWidth));
  expect_layout(window, *ui::settings_layout(ui::kDesignWidth, ch, kStandingIn), "design width");
  EXPECT_EQ(place_of(window, Control::save), (ui::Rect{490, ch - 688 + 635, 114, 28}));
  ASSERT_TRUE(set_client_width(ui::kDesignWidth + 200));
  expect_layout(window, *ui::settings_layout(ui::kDesignWidth + 200, ch, kStandingIn), "200 wider");
  EXPECT_EQ(place_of(window, Control::save).x, 490 + 200);
  EXPECT_EQ(place_of(window, Control::choose_folder),
            (ui::Rect{314 + 100, 284 - 36 + ui::kSiteNoticeHeight, 290 + 100, 28}));
  std::this_thread::sleep_for(500ms);  // the resized window paints itself first
  save_screenshot(window, std::filesystem::path(SCREENSHOT_DIR) / "settings-window.bmp");

  // The first run switched autostart on; the check box follows the registry and changes it.
  HWND box = control(window, Control::autostart);
  ASSERT_TRUE(eventually([&] { return ::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 5s));
  EXPECT_TRUE(run_value_exists());
  ::SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_TRUE(eventually([] { return !run_value_exists(); }, 5s));
  ::SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_TRUE(eventually([] { return run_value_exists(); }, 5s));

  // Save takes the typed token and folder.
  std::filesystem::create_directories(tmp / "Other replays");
  ::SendMessageW(control(window, Control::token_input), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>(L"  tok-typed-by-hand  "));
  ::SendMessageW(control(window, Control::replay_folder_path), WM_SETTEXT, 0,
                 reinterpret_cast<LPARAM>((tmp / "Other replays").c_str()));
  ::SendMessageW(control(window, Control::save), BM_CLICK, 0, 0);
  ASSERT_TRUE(program.wait_log("] settings saved manually from the settings window\n", 5s)) << program.log();
  const auto settings = read_file(program.data() / "config.toml");
  EXPECT_NE(settings.find("api_token = \"tok-typed-by-hand\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("playback_dir = \"" + toml_path(tmp / "Other replays") + "\""), std::string::npos)
      << settings;

  // Russian, chosen in the list: every text follows at once.
  const int ru = i18n::language_from_code("ru");
  HWND list = control(window, Control::language_list);
  ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(ru), 0);
  ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(kFirstControlId + static_cast<int>(Control::language_list), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
  ASSERT_TRUE(eventually([&] { return text_of(window) == t(i18n::Key::kSettingsTitle, ru); }, 5s));
  EXPECT_EQ(text_of(control(window, Control::replay_folder_title)),
            L"\u041f\u0430\u043f\u043a\u0430 \u0441 \u0440\u0435\u043f\u043b\u0435\u044f\u043c\u0438 (PLAYBACK):");
  EXPECT_EQ(text_of(control(window, Control::save)), t(i18n::Key::kSettingsSave, ru));
  EXPECT_EQ(text_of(control(window, Control::sign_in_steam)), t(i18n::Key::kSettingsSignInSteam, ru));
  EXPECT_EQ(text_of(control(window, Control::autostart)), t(i18n::Key::kMenuAutostart, ru));
  EXPECT_NE(read_file(program.data() / "config.toml").find("language = \"ru\""), std::string::npos);
  save_screenshot(window, std::filesystem::path(SCREENSHOT_DIR) / "settings-window-russian.bmp");

  // Closing the window only hides it; the program ends when asked to, and says nothing about it.
  ::SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindowVisible(window));
  program.process().signal(SIGTERM);
  EXPECT_EQ(program.process().wait(15s), 0);
}

// The display's dots per inch as Wine takes them, for the programs started from now on; 96 again
// when dropped.
class DisplayDpi {
 public:
  explicit DisplayDpi(DWORD dpi) { set(dpi); }
  ~DisplayDpi() { set(96); }
  DisplayDpi(const DisplayDpi&) = delete;
  DisplayDpi& operator=(const DisplayDpi&) = delete;

 private:
  static void set(DWORD dpi) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_CURRENT_CONFIG}) {
      HKEY key = nullptr;
      if (::RegCreateKeyExW(root, root == HKEY_CURRENT_USER ? L"Control Panel\\Desktop" : L"Software\\Fonts", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        continue;
      ::RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);
      ::RegCloseKey(key);
    }
  }
};

// The controls' places for a client size in physical pixels at `scale`, as the window must put them.
void expect_scaled_layout(HWND window, double scale, const std::string& what) {
  const auto [cw, ch] = client_size(window);
  const auto logical = ui::settings_layout(static_cast<int>(std::lround(cw / scale)),
                                           static_cast<int>(std::lround(ch / scale)), kStandingIn);
  ASSERT_TRUE(logical.has_value());
  ui::Layout expected{};
  for (std::size_t i = 0; i < ui::kControlCount; ++i) expected[i] = ui::to_physical((*logical)[i], scale);
  expect_layout(window, expected, what);
}

TEST(SettingsWindow, IsTheDesignSizeTimesTheDisplayScale) {
  // This program reads the other program's windows in physical pixels, whatever the scale.
  ::SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  for (const DWORD dpi : {96u, 120u, 144u, 192u}) {
    const double scale = dpi / 96.0;
    const std::string what = std::to_string(dpi) + " dpi";
    DisplayDpi display(dpi);
    TempDir tmp;
    testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                        "api_base_url = \"http://127.0.0.1:9\"\nlanguage = \"en\"\nautostart_default_applied = true\n");
    Program program(tmp);
    const HWND window = program.settings_window();
    ASSERT_NE(window, nullptr) << what << "\n" << program.log();
    std::ostringstream scale_text;
    scale_text << "] settings window: scale " << scale << ", ";
    ASSERT_NE(program.log().find(scale_text.str()), std::string::npos) << what << "\n" << program.log();

    // The client is the design size at this scale, as high as the work area allows.
    MONITORINFO monitor{sizeof(MONITORINFO)};
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const auto [cw, ch] = client_size(window);
    EXPECT_EQ(cw, std::lround(ui::kDesignWidth * scale)) << what;
    RECT outer{};
    ::GetWindowRect(window, &outer);
    if (outer.bottom - outer.top < monitor.rcWork.bottom - monitor.rcWork.top) {
      EXPECT_EQ(ch, std::lround(ui::kDesignHeight * scale)) << what;
    }
    expect_scaled_layout(window, scale, what);
    // Save and the token box end inside the window with the left margin on the right too.
    const ui::Rect save = place_of(window, Control::save);
    EXPECT_LE(std::abs(cw - (save.x + save.width) - std::lround(16 * scale)), 1) << what;
    EXPECT_LE(save.y + save.height, ch) << what;

    // Painted: the program has gone through its queue, and a moment more for the controls.
    ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
    std::this_thread::sleep_for(1500ms);
    save_screenshot(window, std::filesystem::path(SCREENSHOT_DIR) / ("settings-window-" + std::to_string(dpi) + "dpi.bmp"));
    program.process().signal(SIGTERM);
    EXPECT_EQ(program.process().wait(15s), 0) << what;
  }
}

TEST(SettingsWindow, MovedToAMonitorOfAnotherScaleItTakesTheSuggestedSizeAndScalesItsControls) {
  // Wine gives every monitor one scale and never sends WM_DPICHANGED itself: the message is sent
  // here as Windows sends it when the window moves to a 144 dpi monitor.
  ::SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  TempDir tmp;
  testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                      "api_base_url = \"http://127.0.0.1:9\"\nlanguage = \"en\"\nautostart_default_applied = true\n");
  Program program(tmp);
  const HWND window = program.settings_window();
  ASSERT_NE(window, nullptr) << program.log();
  RECT outer{};
  ::GetWindowRect(window, &outer);
  const RECT suggested{40, 30, 40 + (outer.right - outer.left) * 3 / 2, 30 + (outer.bottom - outer.top) * 3 / 2};
  // The message carries a pointer to the rectangle, which must be in the program's own memory.
  HANDLE process = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, static_cast<DWORD>(program.process().pid()));
  ASSERT_NE(process, nullptr);
  void* remote = ::VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(remote, nullptr);
  ASSERT_TRUE(::WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr));
  ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(remote));
  ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  ::CloseHandle(process);
  RECT now{};
  ::GetWindowRect(window, &now);
  EXPECT_EQ(now.left, suggested.left);
  EXPECT_EQ(now.right - now.left, suggested.right - suggested.left);
  expect_scaled_layout(window, 1.5, "after WM_DPICHANGED to 144 dpi");
  // The smallest size follows the new scale too.
  // Narrower than the design width at the new scale is refused.
  ::SetWindowPos(window, nullptr, 0, 0, 300, 300, SWP_NOMOVE | SWP_NOZORDER);
  ::GetWindowRect(window, &now);
  EXPECT_GE(now.right - now.left, std::lround(ui::kDesignWidth * 1.5));
  program.process().signal(SIGTERM);
  EXPECT_EQ(program.process().wait(15s), 0);
}

// A click as the mouse gives it, near the left end of a control (where a link's text starts).
void click_near_the_start(HWND w) {
  RECT r{};
  ::GetClientRect(w, &r);
  const LPARAM at = MAKELPARAM(4, (r.bottom - r.top) / 2);
  ::PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, at);
  ::PostMessageW(w, WM_LBUTTONUP, 0, at);
}

TEST(SettingsWindow, StandingInForAMissingWebView2RuntimeItSaysWhyAndItsLinksOpenTheSiteAndTheRuntimesPage) {
  TempDir tmp;
  RecordedBrowser browser(tmp);
  ASSERT_TRUE(browser.ready());
  // The site of the settings file is not where the links go: they name the site's own pages.
  testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                      "api_base_url = \"http://127.0.0.1:9\"\nlanguage = \"en\"\nautostart_default_applied = true\n");
  Program program(tmp);
  const HWND window = program.settings_window();
  ASSERT_NE(window, nullptr) << program.log();
  const int en = i18n::language_from_code("en");
  HWND notice = control(window, Control::site_notice);
  HWND replays = control(window, Control::site_replays_link);
  HWND home = control(window, Control::site_home_link);
  for (HWND w : {notice, replays, home}) EXPECT_TRUE(::IsWindowVisible(w));
  // The real WebView2Loader.dll beside the program finds no runtime here: the notice says what is
  // missing and where to get it.
  EXPECT_EQ(text_of(notice), widen(i18n::text(i18n::Key::kSettingsNoWebView2Runtime, en)));
  EXPECT_NE(text_of(replays).find(widen(i18n::text(i18n::Key::kSettingsSiteReplays, en))), std::wstring::npos)
      << narrow(text_of(replays));
  EXPECT_NE(text_of(home).find(widen(i18n::text(i18n::Key::kSettingsGetWebView2, en))), std::wstring::npos)
      << narrow(text_of(home));
  const std::string log = program.log();
  const auto fallback = log.find("] WebView2 is not available: ");
  ASSERT_NE(fallback, std::string::npos) << log;
  EXPECT_NE(log.find("(0x80070002) - showing the native settings window\n", fallback), std::string::npos) << log;
  ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
  std::this_thread::sleep_for(1000ms);
  save_screenshot(window, std::filesystem::path(SCREENSHOT_DIR) / "settings-window-standing-in.bmp");

  const struct {
    HWND link;
    const char* address;
  } links[] = {{replays, "https://tallyhawk.gg/replays"},
               {home, "https://developer.microsoft.com/microsoft-edge/webview2/"}};
  for (const auto& link : links) {
    click_near_the_start(link.link);
    EXPECT_TRUE(eventually(
        [&] { return browser.opened().find(std::string(link.address) + "\n") != std::string::npos; }, 15s))
        << link.address << "\nopened: " << browser.opened() << "\n" << program.log();
  }
  EXPECT_EQ(browser.opened(),
            "https://tallyhawk.gg/replays\nhttps://developer.microsoft.com/microsoft-edge/webview2/\n");
  program.process().signal(SIGTERM);
  EXPECT_EQ(program.process().wait(15s), 0);
}

TEST(SettingsWindow, RecentUploadsShowTheNewestAtTheTop) {
  TempDir tmp;
  const auto data = tmp / "config" / "TallyhawkUploader";
  testing::write_file(data / "config.toml",
                      "api_base_url = \"http://127.0.0.1:9\"\nlanguage = \"en\"\nautostart_default_applied = true\n");
  std::string journal;
  for (int i = 1; i <= 19; ++i)
    journal += upload::activity_line(1'765'000'000 + 60 * i, "match-" + std::to_string(i) + ".rec",
                                     upload::ActivityUploaded{}) + "\n";
  testing::write_file(data / "activity.tsv", journal);
  Program program(tmp);
  const HWND window = program.settings_window();
  ASSERT_NE(window, nullptr) << program.log();
  HWND box = control(window, Control::recent_uploads);
  ASSERT_TRUE(eventually([&] { return text_of(box).find(L"match-19.rec") != std::wstring::npos; }, 5s));
  EXPECT_EQ(::SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  // A newer upload comes in while the window is open: still the top in view.
  testing::write_file(data / "activity.tsv",
                      journal + upload::activity_line(1'765'002'000, "match-20.rec", upload::ActivityUploaded{}) + "\n");
  ::SendMessageW(control(window, Control::autostart), BM_CLICK, 0, 0);
  ASSERT_TRUE(eventually([&] { return text_of(box).find(L"match-20.rec") != std::wstring::npos; }, 5s));
  EXPECT_EQ(::SendMessageW(box, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  const std::wstring shown = text_of(box);
  EXPECT_LT(shown.find(L"match-20.rec"), shown.find(L"match-1.rec"));
  program.process().signal(SIGTERM);
  EXPECT_EQ(program.process().wait(15s), 0);
}

TEST(SettingsWindow, EnterInTheTokenBoxSavesAndEscClosesTheWindow) {
  TempDir tmp;
  testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                      "api_base_url = \"http://127.0.0.1:9\"\nlanguage = \"en\"\nautostart_default_applied = true\n");
  Program program(tmp);
  const HWND window = program.settings_window();
  ASSERT_NE(window, nullptr) << program.log();
  HWND token = control(window, Control::token_input);
  EXPECT_NE(::GetWindowLongPtrW(control(window, Control::save), GWL_STYLE) & BS_DEFPUSHBUTTON, 0);
  ::SendMessageW(token, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"tok-entered"));
  // The keys as the keyboard delivers them: through the program's message queue.
  ::PostMessageW(token, WM_KEYDOWN, VK_RETURN, 1);
  ::PostMessageW(token, WM_KEYUP, VK_RETURN, 0xC0000001);
  ASSERT_TRUE(program.wait_log("] settings saved manually from the settings window\n", 10s)) << program.log();
  EXPECT_NE(read_file(program.data() / "config.toml").find("api_token = \"tok-entered\""), std::string::npos);
  EXPECT_TRUE(::IsWindowVisible(window));
  ::PostMessageW(token, WM_KEYDOWN, VK_ESCAPE, 1);
  ::PostMessageW(token, WM_KEYUP, VK_ESCAPE, 0xC0000001);
  EXPECT_TRUE(eventually([&] { return !::IsWindowVisible(window); }, 5s));
  EXPECT_FALSE(program.process().wait(0ms).has_value()) << "Esc hides the window; the program runs on";
  program.process().signal(SIGTERM);
  EXPECT_EQ(program.process().wait(15s), 0);
}

TEST(SettingsWindow, WithoutAMainWindowTheUpdateButtonInstallsTheVerifiedBuild) {
  TempDir tmp;
  testing::DevSite site(DEVSITE_PATH, {"--quiet", "--update-version", "0.3.14", "--update-build", UPLOADER_PATH},
                        tmp.path());
  // A site copy in a folder of its own, which the install may write.
  const auto exe = tmp / "Programs" / "tallyhawk-uploader.exe";
  std::filesystem::create_directories(exe.parent_path());
  std::filesystem::copy_file(platform::win::utf8_path(UPLOADER_PATH), exe);
  testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                      "api_base_url = \"" + site.base_url() +
                          "\"\nlanguage = \"en\"\nautostart_default_applied = true\n");
  Program program(tmp, {}, exe);
  const HWND window = program.settings_window();
  ASSERT_NE(window, nullptr) << program.log();
  HWND button = control(window, Control::download_update);
  ASSERT_TRUE(eventually([&] { return ::IsWindowVisible(button) != FALSE; }, 30s)) << program.log();
  ASSERT_TRUE(program.wait_log("] update v0.3.14 downloaded and verified", 30s)) << program.log();
  ::SendMessageW(button, BM_CLICK, 0, 0);
  ASSERT_TRUE(program.wait_log("] update installed - starting the new build\n")) << program.log();
  EXPECT_EQ(site.requests("/account").size(), 0u) << "the account page is for when nothing is staged";
  // The new build (this same program, published as 0.3.14) takes over and this copy leaves.
  EXPECT_EQ(program.process().wait(20s), 0) << program.log();
  ASSERT_TRUE(program.wait_log("] started after updating itself to v")) << program.log();
  // The new build started once this copy had left, so the previous build could go at once.
  EXPECT_TRUE(program.wait_log("] removed the previous build left over from an update\n")) << program.log();
  EXPECT_FALSE(std::filesystem::exists(exe.parent_path() / "tallyhawk-uploader.exe.old"));

  // The new build is ended by a later start taking over, which ends in turn.
  Program next(tmp, {}, exe);
  ASSERT_TRUE(eventually(
      [&] {
        const auto log = next.log();
        const auto started = log.rfind("] started after updating itself to v");
        return started != std::string::npos &&
               log.find("] the previous instance has exited\n", started) != std::string::npos;
      },
      30s))
      << next.log();
  next.process().signal(SIGTERM);
  EXPECT_EQ(next.process().wait(15s), 0);
}

TEST(SettingsWindow, InArabicTheWindowIsMirroredAndNumbersKeepTheirPlace) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "PLAYBACK");
  for (int i = 0; i < 9; ++i) testing::write_file(tmp / "PLAYBACK" / ("m" + std::to_string(i) + ".rec"), "x");
  testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                      "api_base_url = \"http://127.0.0.1:9\"\nplayback_dir = \"" + toml_path(tmp / "PLAYBACK") +
                          "\"\nlanguage = \"ar\"\nautostart_default_applied = true\n");
  Program program(tmp);
  const HWND window = program.settings_window();
  ASSERT_NE(window, nullptr) << program.log();
  EXPECT_NE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  // Mirrored: Save, the last control of the bottom row, sits at the window's left edge.
  RECT frame{}, save{};
  ::GetWindowRect(window, &frame);
  ::GetWindowRect(control(window, Control::save), &save);
  EXPECT_LT(save.left - frame.left, (frame.right - frame.left) / 3);
  EXPECT_EQ(text_of(control(window, Control::folder_status)),
            L"\u0645\u0644\u0641\u0627\u062a \u2068.rec\u2069 \u0641\u064a \u0647\u0630\u0627 "
            L"\u0627\u0644\u0645\u062c\u0644\u062f: \u20689\u2069");
  ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
  std::this_thread::sleep_for(1500ms);
  save_screenshot(window, std::filesystem::path(SCREENSHOT_DIR) / "settings-window-arabic.bmp");

  // English again: read from the left.
  const int en = i18n::language_from_code("en");
  HWND list = control(window, Control::language_list);
  ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(en), 0);
  ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(kFirstControlId + static_cast<int>(Control::language_list), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
  ASSERT_TRUE(eventually([&] { return (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) == 0; }, 5s));
  ::GetWindowRect(control(window, Control::save), &save);
  EXPECT_GT(save.left - frame.left, (frame.right - frame.left) / 2);
  EXPECT_EQ(narrow(text_of(control(window, Control::folder_status))), ".rec files in this folder: 9");
  program.process().signal(SIGTERM);
  EXPECT_EQ(program.process().wait(15s), 0);
}

TEST(CommandLine, HelpNamesTheWindowsDataFolder) {
  TempDir tmp;
  ChildProcess help(UPLOADER_PATH, {"--help"}, {}, tmp.path());
  EXPECT_EQ(help.wait(15s), 0);
  const auto text = help.stdout_text();
  EXPECT_NE(text.find("Settings and the log live in %APPDATA%\\TallyhawkUploader (config.toml, uploader.log)."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("XDG_CONFIG_HOME"), std::string::npos) << text;
}

// Top-level windows of `cls`, of one process or of any; hidden ones too when asked.
std::vector<HWND> windows_of_class(const wchar_t* cls, DWORD pid = 0, bool hidden_too = false) {
  std::vector<HWND> found;
  for (HWND w = ::FindWindowExW(nullptr, nullptr, cls, nullptr); w != nullptr;
       w = ::FindWindowExW(nullptr, w, cls, nullptr)) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(w, &owner);
    if ((pid == 0 || owner == pid) && (hidden_too || ::IsWindowVisible(w))) found.push_back(w);
  }
  return found;
}

// The icons in Wine's notification area (its own tray window where the display has none).
std::vector<HWND> tray_icons() {
  std::vector<HWND> icons;
  for (HWND tray : windows_of_class(L"__winex11_standalone_tray"))
    for (HWND w = ::FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr); w != nullptr;
         w = ::FindWindowExW(tray, w, L"__winex11_tray_icon", nullptr))
      if (::IsWindowVisible(w)) icons.push_back(w);
  return icons;
}

void click(HWND icon, bool right) {
  ::PostMessageW(icon, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, right ? MK_RBUTTON : MK_LBUTTON, MAKELPARAM(8, 8));
  ::PostMessageW(icon, right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, MAKELPARAM(8, 8));
}

void press(HWND window, UINT key) {
  ::PostMessageW(window, WM_KEYDOWN, key, 1);
  ::PostMessageW(window, WM_KEYUP, key, 0xC0000001);
}

// A signed-in player's settings in `language`, for a start by autostart: hidden in the tray.
void write_tray_settings(const TempDir& tmp, const std::string& language) {
  std::filesystem::create_directories(tmp / "PLAYBACK");
  testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                      "api_base_url = \"http://127.0.0.1:9\"\napi_token = \"tok-linked\"\nplayback_dir = \"" +
                          toml_path(tmp / "PLAYBACK") + "\"\nlanguage = \"" + language +
                          "\"\nautostart_default_applied = true\nfresh_signin_applied = true\n"
                          "last_seen_version = \"" + std::string(kVersion) + "\"\n");
}

// Right-clicks the tray icon until the menu of process `pid` shows; none after three clicks.
// No menu showed after a right click once, in a full run on a loaded machine (not seen again in a
// dozen runs): as a player would, the test clicks again when none shows.
HWND open_tray_menu(DWORD pid) {
  HWND found = nullptr;
  for (int click_count = 0; click_count < 3 && found == nullptr; ++click_count) {
    click(tray_icons()[0], true);
    eventually(
        [&] {
          const auto menus = windows_of_class(L"#32768", pid);
          found = menus.empty() ? nullptr : menus[0];
          return found != nullptr;
        },
        5s);
  }
  return found;
}

TEST(TrayIcon, ClicksOpenTheWindowAndTheMenuAndTheIconComesBackWhenTheTaskbarDoes) {
  TempDir tmp;
  write_tray_settings(tmp, "en");
  ASSERT_TRUE(tray_icons().empty()) << "another program's icon is in the tray";
  Program program(tmp, {"--autostart"});
  const auto pid = static_cast<DWORD>(program.process().pid());
  ASSERT_TRUE(program.wait_log("] watching ")) << program.log();
  ASSERT_TRUE(eventually([] { return tray_icons().size() == 1; }, 20s)) << program.log();
  EXPECT_TRUE(windows_of_class(kSettingsWindowClass, pid).empty()) << "started by autostart: hidden in the tray";

  // A left click opens the program's window: Wine has no WebView2 runtime, so the real loader
  // beside the program says so, and the settings window stands in with the runtime notice.
  click(tray_icons()[0], false);
  const HWND window = program.settings_window(15s);
  ASSERT_NE(window, nullptr) << program.log();
  EXPECT_TRUE(program.wait_log("(0x80070002) - showing the native settings window\n")) << program.log();
  EXPECT_EQ(text_of(control(window, Control::site_notice)),
            widen(i18n::text(i18n::Key::kSettingsNoWebView2Runtime, i18n::language_from_code("en"))));
  EXPECT_TRUE(windows_of_class(kMainWindowClass, pid, true).empty()) << "the main window stayed without its control";
  ::SendMessageW(window, WM_CLOSE, 0, 0);

  // A right click shows the menu.
  HWND menu = open_tray_menu(pid);
  ASSERT_NE(menu, nullptr) << program.log();
  EXPECT_EQ(::GetWindowLongW(menu, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0) << "an English menu laid out from the right";
  // Wine keeps a menu's entries inside the process that made it, so they are looked at in a picture.
  std::this_thread::sleep_for(300ms);
  save_screenshot(menu, std::filesystem::path(SCREENSHOT_DIR) / "tray-menu.bmp");

  // Chosen with the keys (up from nothing selects the last entry): the autostart entry switches
  // the Run value.
  const bool was_on = run_value_exists();
  press(menu, VK_UP);
  press(menu, VK_UP);
  press(menu, VK_RETURN);
  EXPECT_TRUE(eventually([&] { return run_value_exists() != was_on; }, 5s)) << program.log();
  EXPECT_TRUE(eventually([&] { return windows_of_class(L"#32768", pid).empty(); }, 5s));

  // Explorer restarted: its notification area comes back empty and says so to every top-level
  // window; the icon is added again.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof gone;
  const auto tray_window = windows_of_class(kTrayWindowClass, pid, true);
  ASSERT_EQ(tray_window.size(), 1u);
  gone.hWnd = tray_window[0];
  gone.uID = 1;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &gone));
  ASSERT_TRUE(eventually([] { return tray_icons().empty(); }, 5s));
  ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_TRUE(eventually([] { return tray_icons().size() == 1; }, 10s)) << program.log();

  // Exit, the menu's last entry, ends the program; its icon goes with it.
  menu = open_tray_menu(pid);
  ASSERT_NE(menu, nullptr) << program.log();
  press(menu, VK_UP);
  press(menu, VK_RETURN);
  EXPECT_EQ(program.process().wait(15s), 0) << program.log();
  EXPECT_TRUE(eventually([] { return tray_icons().empty(); }, 5s));
}

// In Arabic the tray's menu is laid out from the right, as the rest of the program is.
TEST(TrayIcon, InArabicTheMenuReadsFromTheRight) {
  TempDir tmp;
  write_tray_settings(tmp, "ar");
  ASSERT_TRUE(tray_icons().empty()) << "another program's icon is in the tray";
  Program program(tmp, {"--autostart"});
  const auto pid = static_cast<DWORD>(program.process().pid());
  ASSERT_TRUE(program.wait_log("] watching ")) << program.log();
  ASSERT_TRUE(eventually([] { return tray_icons().size() == 1; }, 20s)) << program.log();
  const HWND menu = open_tray_menu(pid);
  ASSERT_NE(menu, nullptr) << program.log();
  EXPECT_NE(::GetWindowLongW(menu, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  std::this_thread::sleep_for(300ms);
  save_screenshot(menu, std::filesystem::path(SCREENSHOT_DIR) / "tray-menu-arabic.bmp");
  press(menu, VK_UP);
  press(menu, VK_RETURN);  // the last entry: Exit
  EXPECT_EQ(program.process().wait(15s), 0) << program.log();
  EXPECT_TRUE(eventually([] { return tray_icons().empty(); }, 5s));
}

// The children of `parent` of class `cls`, at any depth.
std::vector<HWND> children_of_class(HWND parent, const wchar_t* cls) {
  struct Search {
    const wchar_t* cls;
    std::vector<HWND> found;
  } search{cls, {}};
  ::EnumChildWindows(
      parent,
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[64]{};
        ::GetClassNameW(w, name, 64);
        if (_wcsicmp(name, s->cls) == 0 && ::IsWindowVisible(w)) s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST(SettingsWindow, AFolderChosenInTheSystemDialogBecomesTheReplayFolderUntilTheSessionEnds) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "PLAYBACK");
  const auto chosen = tmp.path() / std::filesystem::path(u8"Новые реплеи");
  std::filesystem::create_directories(chosen);
  testing::write_file(chosen / "one.rec", "a");
  testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                      "api_base_url = \"http://127.0.0.1:9\"\nplayback_dir = \"" + toml_path(tmp / "PLAYBACK") +
                          "\"\nlanguage = \"en\"\nautostart_default_applied = true\n");
  Program program(tmp);
  const auto pid = static_cast<DWORD>(program.process().pid());
  const HWND window = program.settings_window();
  ASSERT_NE(window, nullptr) << program.log();

  // The button opens the system's folder dialog, modal, under the program's own title.
  ::PostMessageW(control(window, Control::choose_folder), BM_CLICK, 0, 0);
  HWND dialog = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        const auto dialogs = windows_of_class(L"#32770", pid);
        dialog = dialogs.empty() ? nullptr : dialogs[0];
        return dialog != nullptr;
      },
      20s))
      << program.log();
  EXPECT_EQ(text_of(dialog), widen(i18n::text(i18n::Key::kSettingsFolderDialogTitle, i18n::language_from_code("en"))));
  std::this_thread::sleep_for(500ms);
  save_screenshot(dialog, std::filesystem::path(SCREENSHOT_DIR) / "folder-picker.bmp");

  // The player types the folder and confirms.
  const auto edits = children_of_class(dialog, L"Edit");
  ASSERT_FALSE(edits.empty());
  ::SendMessageW(edits[0], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.c_str()));
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
  ASSERT_TRUE(eventually([&] { return windows_of_class(L"#32770", pid).empty(); }, 10s));
  EXPECT_TRUE(eventually([&] { return text_of(control(window, Control::replay_folder_path)) == chosen.native(); }, 5s));
  const auto settings = read_file(program.data() / "config.toml");
  EXPECT_NE(settings.find("playback_dir = \"" + toml_path(chosen) + "\""), std::string::npos) << settings;
  EXPECT_TRUE(eventually(
      [&] {
        return narrow(text_of(control(window, Control::folder_status))) ==
               i18n::fill(i18n::text(i18n::Key::kSettingsRecFileCount, i18n::language_from_code("en")), {{"{n}", "1"}});
      },
      5s));

  // Windows ends the session: asked first, then told; the program says so and ends.
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
  ::SendMessageW(window, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(program.process().wait(15s), 0);
  EXPECT_NE(program.log().find("] Windows asked the app to close (an update, sign-out or shutdown) - quitting\n"),
            std::string::npos)
      << program.log();
}

TEST(SingleInstance, ASecondStartTakesOverFromTheFirst) {
  TempDir tmp;
  testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                      "api_base_url = \"http://127.0.0.1:9\"\nautostart_default_applied = true\n");
  Program first(tmp);
  ASSERT_TRUE(first.settings_window() != nullptr) << first.log();
  Program second(tmp);
  EXPECT_EQ(first.process().wait(15s), 0) << first.log();
  ASSERT_TRUE(second.wait_log("] the previous instance has exited\n")) << second.log();
  const auto log = second.log();
  const auto asked = log.find("] another uploader is already running - asking it to quit and taking over\n");
  const auto quit = log.find("] a newer instance has started - quitting so it can take over\n");
  EXPECT_NE(asked, std::string::npos) << log;
  EXPECT_NE(quit, std::string::npos) << log;
  EXPECT_TRUE(second.settings_window() != nullptr);
  second.process().signal(SIGTERM);
  EXPECT_EQ(second.process().wait(15s), 0);
}

TEST(SingleInstance, StartsInQuickSuccessionLeaveOneCopy) {
  // The second start comes while the first is still starting; whatever the gap, one copy leaves
  // and the other runs alone. Started this close together, the two processes may come to the lock
  // in either order (a process's start under Wine takes longer than the shortest gap): the one
  // that came to it later stays.
  for (const auto gap : {100ms, 400ms, 900ms, 1500ms, 2000ms}) {
    TempDir tmp;
    testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                        "api_base_url = \"http://127.0.0.1:9\"\nautostart_default_applied = true\n");
    Program first(tmp, {"--autostart"});
    std::this_thread::sleep_for(gap);
    Program second(tmp, {"--autostart"});
    ChildProcess* left = nullptr;
    ChildProcess* stays = nullptr;
    ASSERT_TRUE(eventually(
        [&] {
          if (first.process().wait(0ms)) {
            left = &first.process(), stays = &second.process();
          } else if (second.process().wait(0ms)) {
            left = &second.process(), stays = &first.process();
          }
          return left != nullptr;
        },
        20s))
        << "gap " << gap.count() << " ms: both copies still run\n" << first.log();
    EXPECT_EQ(left->wait(0ms), 0) << "gap " << gap.count() << " ms\n" << first.log();
    ASSERT_TRUE(second.wait_log("] the previous instance has exited\n")) << second.log();
    const auto log = second.log();
    EXPECT_FALSE(stays->wait(0ms).has_value()) << "gap " << gap.count() << " ms\n" << log;
    // It left because it was asked, not because it failed.
    EXPECT_NE(log.find("] a newer instance has started - quitting so it can take over\n"), std::string::npos) << log;
    stays->signal(SIGTERM);
    EXPECT_EQ(stays->wait(15s), 0) << log;
  }
}

TEST(HeldReplay, TempRecHeldByTheGameGoesUpOnlyAfterItIsLetGo) {
  TempDir tmp;
  testing::DevSite site(DEVSITE_PATH, {"--token", "tok-linked:linked", "--quiet"}, tmp.path());
  const auto replays = tmp / "PLAYBACK";
  std::filesystem::create_directories(replays);
  testing::write_file(tmp / "config" / "TallyhawkUploader" / "config.toml",
                      "api_base_url = \"" + site.base_url() + "\"\napi_token = \"tok-linked\"\nplayback_dir = \"" +
                          toml_path(replays) +
                          "\"\nautostart_default_applied = true\nfresh_signin_applied = true\n"
                          "last_seen_version = \"" + std::string(kVersion) + "\"\n");
  Program program(tmp, {"--autostart"});
  ASSERT_TRUE(program.wait_log("] watching ")) << program.log();
  // The game: temp.rec open for writing and shared with nobody while the match is recorded.
  auto game = std::make_unique<ChildProcess>(HELPER_PATH, std::vector<std::string>{"hold", (replays / "temp.rec").string()},
                                             std::map<std::string, std::string>{}, tmp.path());
  ASSERT_TRUE(eventually([&] { return game->stdout_text().find("holding") != std::string::npos; }, 20s));
  std::this_thread::sleep_for(15s);
  EXPECT_EQ(site.requests("/api/replays").size(), 0u) << program.log();
  game->signal(SIGKILL);
  game->wait(10s);
  ASSERT_TRUE(program.wait_log("] the game has let go of temp.rec - queueing it for upload\n", 20s)) << program.log();
  ASSERT_TRUE(eventually([&] { return site.uploads().size() == 1; }, 30s)) << program.log();
  EXPECT_EQ(site.uploads()[0]["sha256"].get<std::string>().size(), 64u);
  program.process().signal(SIGTERM);
  EXPECT_EQ(program.process().wait(15s), 0);
}

}  // namespace
}  // namespace tallyhawk
