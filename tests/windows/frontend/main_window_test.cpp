// The main window's WebView2 host, the program's own code, driven through the front end as the tray
// drives it, with a stand-in for the runtime (Wine cannot run the real one): what the control is
// asked for, what the page is answered, where links go, and that closing gives everything back.

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "autostart/autostart.h"
#include "bridge/assets.h"
#include "common/clock.h"
#include "frontend/win32/main_window.h"
#include "frontend/win32/settings_window.h"
#include "frontend/win32/win32_front_end.h"
#include "i18n/native_strings.h"
#include "platform/autostart_entry.h"
#include "platform/system.h"
#include "platform/windows/wide.h"
#include "shell/log.h"
#include "shell/paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "ui/settings_layout.h"
#include "webview2_standin/standin.h"
#include "windows/support/recorded_browser.h"

namespace tallyhawk {
namespace {

using platform::win::narrow;
using platform::win::widen;
using standin::runtime;

// Autostart entry that keeps nothing: it reads as absent, and a write reports success without
// storing the path or command, so the front end can run its autostart code and leave the machine's
// own setting alone.
class NoAutostartEntry final : public platform::AutostartEntry {
 public:
  std::optional<std::string> read_command() override { return std::nullopt; }
  std::expected<void, std::string> write(const std::filesystem::path&, const std::string&) override { return {}; }
  void remove() override {}
  bool has_disabled_mark() override { return false; }
  void remove_disabled_mark() override {}
};

// Compares the whole entry, so a script or address must match to the last character.
bool journal_has(const std::wstring& entry) {
  const auto& j = runtime().journal;
  return std::find(j.begin(), j.end(), entry) != j.end();
}

// Position of the first entry that begins with the prefix, or -1 when there is none, hence the
// signed result. Tests use it both for order and for absence. Since -1 is less than any position,
// an order check needs its left side proved present first.
std::ptrdiff_t journal_index(const std::wstring& prefix) {
  const auto& j = runtime().journal;
  const auto it = std::find_if(j.begin(), j.end(), [&](const std::wstring& e) { return e.starts_with(prefix); });
  return it == j.end() ? -1 : it - j.begin();
}

std::size_t journal_count(const std::wstring& entry) {
  const auto& j = runtime().journal;
  return static_cast<std::size_t>(std::count(j.begin(), j.end(), entry));
}

// Journal entry for the page's first navigation. Its arrival also tells the tests that the
// environment and the control have been made.
const std::wstring kStart = L"navigate: https://app.localhost/index.html";

class MainWindowHost : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    ::_wputenv_s(L"LOCALAPPDATA", (tmp_ / "local").c_str());
    // Written before the front end exists, so that its first read of the settings finds this file.
    // The language is fixed because a test below compares the English notice.
    testing::write_file(tmp_ / "data" / "config.toml",
                        "api_base_url = \"http://127.0.0.1:9\"\nlanguage = \"en\"\nautostart_default_applied = true\n");
    front_ = std::make_unique<Win32FrontEnd>(autostart_, clock_);
    // A failed ASSERT here makes gtest skip the test body, but TearDown still runs.
    ASSERT_TRUE(front_->init_toolkit());
    ASSERT_TRUE(front_->build_settings_window());
    // Has to come before the first open_app(), which starts making the control through this
    // function.
    front_->set_webview2(&standin::create_environment);
  }
  void TearDown() override {
    front_->tear_down();
    front_.reset();
  }

  // "Open Tallyhawk", up to the page having loaded.
  void open_and_load() {
    // Returns before the control is there; the rest arrives through the message loop, so the wait
    // below pumps messages. A failed ASSERT leaves only this helper, not the test that called it.
    front_->open_app();
    ASSERT_TRUE(standin::pump_until([] { return journal_has(kStart); })) << log();
    standin::complete_navigation();
    ASSERT_NE(front_->main_window(), nullptr);
  }
  // The player closes the window with its close box, and the program handles the close.
  void close_by_player() {
    ASSERT_NE(front_->main_window(), nullptr);
    ::SendMessageW(front_->main_window()->window(), WM_CLOSE, 0, 0);
    // The window object may outlive the WM_CLOSE call itself, so its end is awaited in the message
    // loop.
    ASSERT_TRUE(standin::pump_until([this] { return front_->main_window() == nullptr; }));
  }
  std::string log() const { return read_log_tail(); }
  // This process's own: the tests of other programs may have theirs open meanwhile.
  static HWND settings_window() {
    // Stays null when no window matches. The callback captures nothing, as Windows needs a plain
    // function pointer, so the result travels through the LPARAM. Hidden windows are found too,
    // which is why callers test visibility themselves.
    HWND found = nullptr;
    ::EnumWindows(
        [](HWND w, LPARAM out) -> BOOL {
          wchar_t name[64] = {};
          DWORD pid = 0;
          ::GetWindowThreadProcessId(w, &pid);
          if (pid != ::GetCurrentProcessId() || ::GetClassNameW(w, name, 64) == 0 ||
              std::wstring(name) != kSettingsWindowClass)
            return TRUE;
          *reinterpret_cast<HWND*>(out) = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }

  // The order of these members matters: data_ is built from tmp_, and autostart_ from entry_, so
  // each must be declared after what it uses.
  testing::TempDir tmp_;
  ScopedDataDir data_{tmp_ / "data"};
  NoAutostartEntry entry_;
  Autostart autostart_{entry_, [] { return platform::executable_path(); }};
  ManualClock clock_;
  std::unique_ptr<Win32FrontEnd> front_;
};

TEST_F(MainWindowHost, TheControlIsMadeAsTheProgramAsksAndThePageLoadsOnlyOnceItsBridgeIsIn) {
  open_and_load();
  const auto& r = runtime();
  EXPECT_EQ(r.environments_created, 1);
  EXPECT_TRUE(r.options_given);
  EXPECT_EQ(r.browser_folder, L"");
  // SetUp points LOCALAPPDATA into the temporary folder, so the browser's profile lands there and
  // not in the user's own.
  EXPECT_EQ(r.user_data_folder, (tmp_ / "local" / "TallyhawkUploader" / "webview").wstring());
  EXPECT_TRUE(std::filesystem::is_directory(tmp_ / "local" / "TallyhawkUploader" / "webview"));
  EXPECT_EQ(r.language, widen(platform::user_locale_name()));
  EXPECT_EQ(r.arguments,
            L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required");
  EXPECT_EQ(r.controllers_created, 1);
  EXPECT_EQ(r.parent, front_->main_window()->window());
  EXPECT_FALSE(r.dev_tools_enabled);
  EXPECT_FALSE(r.host_objects_allowed);
  ASSERT_EQ(r.filters.size(), 1u);
  // The slash before the star ends the host name, so an address on app.localhost.example does not
  // match.
  EXPECT_EQ(r.filters[0].first, L"https://app.localhost/*");
  EXPECT_EQ(r.filters[0].second, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  // The page's only way to the program is in place before the first document starts.
  const auto script = journal_index(L"script: ");
  // Must stop the test on -1: the value is used as an index next, and -1 would also pass the order
  // check further down.
  ASSERT_GE(script, 0);
  // A property defined this way cannot be reassigned or deleted, and the object in it is frozen,
  // so page code cannot swap the bridge for another.
  EXPECT_EQ(r.journal[static_cast<std::size_t>(script)],
            L"script: Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
            L"window.chrome.webview.postMessage(s) }) });");
  EXPECT_LT(script, journal_index(L"navigate: "));
  EXPECT_EQ(journal_count(kStart), 1u);

  HWND window = front_->main_window()->window();
  wchar_t title[64] = {};
  ::GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, L"Tallyhawk");
  EXPECT_TRUE(::IsWindowVisible(window));
  EXPECT_NE(log().find("] main window opened\n"), std::string::npos) << log();
}

TEST_F(MainWindowHost, EveryAddressOfThePageIsAnsweredFromMemory) {
  open_and_load();
  const std::wstring policy = widen(bridge::content_security_policy());
  // The text for a missing file differs from any expected body, so a wrong path fails the
  // comparison instead of matching an empty answer.
  auto file = [](std::string_view path) {
    for (const auto& f : bridge::embedded_files())
      if (f.path == path) return std::string(f.body);
    return std::string("(no such file)");
  };
  struct Case {
    const wchar_t* address;
    int status;
    std::wstring headers;
    std::string body;
  };
  // The root stands for index.html and a query is ignored when the file is looked up. Names are
  // case-sensitive, so App.js is not app.js, and a path with ".." is refused, not resolved. Found
  // files carry the policy whatever their type; a 404 has no headers.
  for (const Case& c : {
           Case{L"https://app.localhost/", 200, L"Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: " + policy,
                file("/index.html")},
           Case{L"https://app.localhost/index.html", 200,
                L"Content-Type: text/html; charset=utf-8\r\nContent-Security-Policy: " + policy, file("/index.html")},
           Case{L"https://app.localhost/app.js?x=1", 200,
                L"Content-Type: text/javascript; charset=utf-8\r\nContent-Security-Policy: " + policy, file("/app.js")},
           Case{L"https://app.localhost/logo.svg", 200, L"Content-Type: image/svg+xml\r\nContent-Security-Policy: " + policy,
                file("/logo.svg")},
           Case{L"https://app.localhost/App.js", 404, L"", "not found"},
           Case{L"https://app.localhost/../app.js", 404, L"", "not found"},
       }) {
    const auto a = standin::request(c.address);
    ASSERT_TRUE(a.answered) << narrow(c.address);
    EXPECT_EQ(a.status, c.status) << narrow(c.address);
    EXPECT_EQ(a.reason, c.status == 200 ? L"OK" : L"Not Found") << narrow(c.address);
    EXPECT_EQ(a.headers, c.headers) << narrow(c.address);
    EXPECT_EQ(a.body, c.body) << narrow(c.address);
    // The shortest expected body, "not found", has 9 characters, so this catches a file that was
    // embedded empty, where both sides would agree.
    EXPECT_GT(a.body.size(), 8u);
  }
  // Nothing of another host is the program's to answer, even one that starts like the page's.
  EXPECT_FALSE(standin::request(L"https://app.localhost.example/app.js").answered);
  EXPECT_FALSE(standin::request(L"https://tallyhawk.gg/").answered);
}

TEST_F(MainWindowHost, LinksGoToTheBrowserOnlyAsHttpsAndTheWindowNeverLeavesThePageOrMakesAnother) {
  testing::RecordedBrowser browser(tmp_);
  ASSERT_TRUE(browser.ready());
  open_and_load();
  // A change of fragment stays within the page and is let through. The four addresses after it are
  // refused as navigations; of those, the https one goes on to the browser, even when its host
  // merely begins like the page's.
  EXPECT_TRUE(standin::navigate(L"https://app.localhost/index.html#replays"));
  EXPECT_FALSE(standin::navigate(L"https://tallyhawk.gg/players/7"));
  EXPECT_FALSE(standin::navigate(L"https://app.localhost.example/"));
  EXPECT_FALSE(standin::navigate(L"mailto:someone@example.com"));
  EXPECT_FALSE(standin::navigate(L"file:///C:/Windows/win.ini"));
  // Both requests yield true, whether or not the address is opened. The difference shows below:
  // the https address is in the browser's record, the javascript one just in the log.
  EXPECT_TRUE(standin::new_window(L"https://tallyhawk.gg/news/3"));
  EXPECT_TRUE(standin::new_window(L"javascript:alert(1)"));
  // Each address goes to the browser on a thread of its own: in any order.
  auto opened = [&browser] {
    std::vector<std::string> lines;
    std::istringstream in(browser.opened());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  EXPECT_TRUE(testing::eventually([&] { return opened().size() >= 3; }, std::chrono::seconds(15))) << browser.opened();
  // The condition is never true, so this pumps for the full 500 ms and gives an unwanted fourth
  // address time to show up before the exact comparison.
  standin::pump_until([] { return false; }, 500);
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://app.localhost.example/", "https://tallyhawk.gg/news/3",
                                                "https://tallyhawk.gg/players/7"}))
      << browser.opened();
  // The log line names the scheme alone, not the refused address.
  for (const char* line : {"] ignored a link that is not https (mailto)\n", "] ignored a link that is not https (file)\n",
                           "] ignored a link that is not https (javascript)\n"})
    EXPECT_NE(log().find(line), std::string::npos) << line << log();
  EXPECT_EQ(runtime().controllers_created, 1);
}

TEST_F(MainWindowHost, ThePagesMessagesReachTheProgramAndRepliesAndEventsComeBackAsScripts) {
  open_and_load();
  standin::post_message(LR"({"id":7,"cmd":"log","text":"hello from the page"})");
  // The reply repeats the message's id, 7, with a status and the JSON body as a quoted string, and
  // is run in the page as a script.
  ASSERT_TRUE(standin::pump_until([] { return journal_has(LR"(execute: window.__reply(7,200,"{}"))"); }))
      << narrow(runtime().journal.back());
  EXPECT_NE(log().find("] main window page: hello from the page\n"), std::string::npos) << log();
  // Only the page's own documents speak, and only in text.
  standin::post_message(LR"({"id":8,"cmd":"log","text":"from elsewhere"})", L"https://tallyhawk.gg/");
  standin::post_json_message(LR"({"id":9,"cmd":"log","text":"not a string"})");
  // There is no event to wait for when a message is ignored, so a fixed time passes before the
  // checks for absence.
  standin::pump_until([] { return false; }, 300);
  EXPECT_EQ(log().find("from elsewhere"), std::string::npos);
  // Searched by prefix, so a reply with any status, an error included, would be found.
  EXPECT_EQ(journal_index(L"execute: window.__reply(8,"), -1);
  EXPECT_EQ(journal_index(L"execute: window.__reply(9,"), -1);

  // "Open Tallyhawk" again brings the window forward and tells the page to reload its state.
  ::ShowWindow(front_->main_window()->window(), SW_MINIMIZE);
  front_->open_app();
  // Checked without pumping: with the page loaded, the event script has run by the time open_app()
  // returns.
  EXPECT_TRUE(journal_has(LR"(execute: window.__event("state"))"));
  EXPECT_FALSE(::IsIconic(front_->main_window()->window()));
  EXPECT_EQ(runtime().environments_created, 1);
  EXPECT_EQ(runtime().controllers_created, 1);
}

TEST_F(MainWindowHost, ASecondOpeningWhileTheControlIsMadeMakesNothingAndScriptsWaitForThePage) {
  front_->open_app();
  // Comes before any message is pumped, while the first opening is still waiting for its control.
  front_->open_app();
  ASSERT_TRUE(standin::pump_until([] { return journal_has(kStart); }));
  EXPECT_EQ(runtime().environments_created, 1);
  EXPECT_EQ(runtime().controllers_created, 1);
  standin::post_message(LR"({"id":1,"cmd":"log","text":"early"})");
  // Gives the program time to answer, so that the missing script means the reply is being held and
  // not that it is late.
  standin::pump_until([] { return false; }, 300);
  EXPECT_EQ(journal_index(L"execute: "), -1);
  standin::complete_navigation();
  // The held reply is run during complete_navigation() itself; nothing is pumped in between.
  EXPECT_TRUE(journal_has(LR"(execute: window.__reply(1,200,"{}"))"));
}

TEST_F(MainWindowHost, TheControlFillsTheClientAreaAfterEveryResizeAndScaleChange) {
  open_and_load();
  HWND window = front_->main_window()->window();
  auto client = [window] {
    RECT r{};
    ::GetClientRect(window, &r);
    return r;
  };
  auto same = [](RECT a, RECT b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  // Bounds are compared straight after each change, without pumping, so the host must resize the
  // control while it handles the window message.
  EXPECT_TRUE(same(runtime().bounds, client()));
  ::SetWindowPos(window, nullptr, 10, 10, 1300, 900, SWP_NOZORDER);
  EXPECT_TRUE(same(runtime().bounds, client()));
  // Two empty or stale rectangles would also be equal. A window 1300 wide leaves well over 1000
  // inside its frame, which shows that the size really followed.
  EXPECT_GT(runtime().bounds.right, 1000);
  // Moved to a monitor at 150 %: Windows suggests the window at the new scale.
  RECT suggested{20, 20, 20 + 1500, 20 + 1000};
  ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  RECT now{};
  ::GetWindowRect(window, &now);
  EXPECT_EQ(now.right - now.left, 1500);
  EXPECT_EQ(now.bottom - now.top, 1000);
  EXPECT_TRUE(same(runtime().bounds, client()));
  // Minimised, the page is told it cannot be seen.
  ::ShowWindow(window, SW_MINIMIZE);
  EXPECT_FALSE(runtime().visible);
  ::ShowWindow(window, SW_RESTORE);
  EXPECT_TRUE(runtime().visible);
  EXPECT_TRUE(same(runtime().bounds, client()));
}

TEST_F(MainWindowHost, ClosingGivesBackEverythingTheHostTookAndTheNextOpeningStartsAfresh) {
  open_and_load();
  // Counts above zero first, or the zeros after closing would prove nothing.
  EXPECT_GT(runtime().live_objects, 0);
  EXPECT_GT(runtime().live_handlers, 0);
  close_by_player();
  EXPECT_TRUE(runtime().closed);
  EXPECT_EQ(runtime().live_handlers, 0);
  EXPECT_EQ(runtime().live_objects, 0);
  EXPECT_NE(log().find("] main window closed\n"), std::string::npos) << log();
  // Replies for a page that is gone are dropped, not run in the next one.
  standin::reset();
  // The same front end opens again, so state left over from the first window would show here, such
  // as an old reply run as a script.
  open_and_load();
  EXPECT_EQ(runtime().environments_created, 1);
  EXPECT_EQ(journal_index(L"execute: "), -1);
  close_by_player();
  EXPECT_EQ(runtime().live_objects, 0);
}

TEST_F(MainWindowHost, ABrowserThatDiesClosesTheWindowOnlyAndAFailedPageIsLoadedOnceMore) {
  open_and_load();
  // When the page's process ends, the control survives and is told to reload, and the window
  // stays. When the browser process ends, the control is of no more use, so the window closes and
  // its objects are released.
  standin::fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(journal_count(L"reload"), 1u);
  EXPECT_NE(front_->main_window(), nullptr);
  EXPECT_NE(log().find("] main window: the page's process ended - loading the page again\n"), std::string::npos) << log();

  standin::fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  ASSERT_TRUE(standin::pump_until([this] { return front_->main_window() == nullptr; }));
  EXPECT_EQ(runtime().live_objects, 0);
  EXPECT_EQ(runtime().live_handlers, 0);
  EXPECT_NE(log().find("] main window: the browser process ended\n"), std::string::npos) << log();
  // Not the missing runtime: the settings window does not stand in.
  EXPECT_EQ(log().find("showing the native settings window"), std::string::npos) << log();
  const HWND settings = settings_window();
  // The window may be missing or merely hidden; either will do.
  EXPECT_TRUE(settings == nullptr || !::IsWindowVisible(settings));

  standin::reset();
  open_and_load();
  EXPECT_EQ(runtime().controllers_created, 1);
  EXPECT_TRUE(::IsWindowVisible(front_->main_window()->window()));
}

TEST_F(MainWindowHost, WithoutAUsableRuntimeTheSettingsWindowStandsInAndSaysWhy) {
  struct Case {
    HRESULT environment, controller;
    bool runtime_missing;
  };
  // One failure for each step of making the control: first the environment, with "file not found"
  // taken as a missing runtime, then the controller, with another error and a more general notice.
  for (const Case& c : {Case{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), S_OK, true},
                        Case{S_OK, E_ACCESSDENIED, false}}) {
    standin::reset();
    runtime().environment_result = c.environment;
    runtime().controller_result = c.controller;
    front_->open_app();
    // The settings window is hidden at the end of each round, so in the second one its being
    // visible again is the result of that round's failure.
    ASSERT_TRUE(standin::pump_until([this] {
      const HWND s = settings_window();
      return front_->main_window() == nullptr && s != nullptr && ::IsWindowVisible(s);
    })) << log();
    // HRESULT_FROM_WIN32 puts the error number in the low half under 0x8007: file not found is 2,
    // giving 0x80070002. E_ACCESSDENIED is 0x80070005.
    const std::string code = c.runtime_missing ? "(0x80070002)" : "(0x80070005)";
    EXPECT_NE(log().find("WebView2 is not available: "), std::string::npos) << log();
    // Both rounds share one log, and the differing code ties this line to its own round.
    EXPECT_NE(log().find(code + " - showing the native settings window\n"), std::string::npos) << log();
    // Control ids in the settings window run from kFirstControlId by the control's position in the
    // enumeration.
    const HWND notice = ::GetDlgItem(settings_window(), kFirstControlId + static_cast<int>(ui::Control::site_notice));
    wchar_t text[512] = {};
    ::GetWindowTextW(notice, text, 512);
    const int en = i18n::language_from_code("en");
    EXPECT_EQ(narrow(text), i18n::text(c.runtime_missing ? i18n::Key::kSettingsNoWebView2Runtime
                                                         : i18n::Key::kSettingsNoMainWindow,
                                       en));
    EXPECT_EQ(runtime().live_objects, 0);
    ::ShowWindow(settings_window(), SW_HIDE);
  }
}

}  // namespace
}  // namespace tallyhawk
