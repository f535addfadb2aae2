#pragma once
// The main window on Windows: a top-level window whose whole client area is a WebView2 control
// showing the web app, served from memory under https://app.localhost. The page reaches the
// program only through `window.ipc.postMessage`; the program answers by running scripts in it.
// Everything here runs on the interface thread, where WebView2 also raises its events.

#include <windows.h>

#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/win32/com_handler.h"

namespace tallyhawk {

// The loader's environment-creating function (CreateCoreWebView2EnvironmentWithOptions).
using CreateWebView2Environment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

inline constexpr const wchar_t* kWebView2LoaderName = L"WebView2Loader.dll";
inline constexpr const wchar_t* kMainWindowClass = L"TallyhawkUploaderMain";

// WebView2Loader.dll from `folder` (the program's own), never from the search path: a file of that
// name in the current folder or on PATH is not code the program ships.
std::expected<CreateWebView2Environment, std::string> load_webview2_loader(const std::filesystem::path& folder);

// Where the browser control keeps the page's storage (its theme among it) between runs.
std::filesystem::path webview_data_folder();

// The text of an error code WebView2 returned, for the log.
std::string hresult_text(HRESULT code);
// Whether an opening failed because no WebView2 runtime is installed: the loader then reports the
// runtime's files as not found.
bool says_runtime_missing(std::string_view error);

// The browser switches the control is created with, and nothing else.
inline constexpr const wchar_t* kBrowserArguments =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

class MainWindow {
 public:
  struct Settings {
    CreateWebView2Environment create_environment = nullptr;
    std::filesystem::path data_folder;
    std::wstring language;  // "de-DE"; empty: the runtime's own choice
  };
  struct Hooks {
    std::function<void(const std::string& text)> on_message;   // what the page posted
    std::function<void(const std::string& address)> on_leave;  // an address the page may not open itself
    std::function<void()> on_ready;                            // the control shows the page
    std::function<void()> on_closed;                           // the player closed the window
    // The control cannot be made ("WebView2 is not available: ..."), or its browser is gone
    // ("main window: ..."): the window is to be taken down.
    std::function<void(const std::string& error)> on_broken;
    std::function<void(const std::string& line)> on_log;
    // Four times a second while the window exists.
    std::function<void()> on_tick;
  };

  // Makes and shows the window and starts making the control, which WebView2 finishes later on
  // this thread (on_ready or on_broken). Fails at once when the environment cannot even be asked for.
  static std::expected<std::unique_ptr<MainWindow>, std::string> open(Hooks hooks, Settings settings);
  // Takes the control down (every handler removed, every interface given back) and the window.
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void bring_forward();
  // Runs `script` in the page without waiting for its result; before the page has loaded it waits.
  void run_script(const std::string& script);
  HWND window() const { return window_; }
  bool ready() const { return static_cast<bool>(view_); }

 private:
  MainWindow(Hooks hooks, Settings settings);
  std::expected<void, std::string> create_window();
  void place();
  void on_environment(HRESULT result, ICoreWebView2Environment* environment);
  void on_controller(HRESULT result, ICoreWebView2Controller* controller);
  void fit_control();
  void broken(const std::string& error);
  void release_control();
  void evaluate(const std::wstring& script);

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  Hooks hooks_;
  Settings settings_;
  HWND window_ = nullptr;
  // Handlers WebView2 may still call after this object is gone check this first.
  std::shared_ptr<MainWindow*> self_;
  win32::ComRef<ICoreWebView2Environment> environment_;
  win32::ComRef<ICoreWebView2Controller> controller_;
  win32::ComRef<ICoreWebView2> view_;
  struct Registration {
    HRESULT (STDMETHODCALLTYPE ICoreWebView2::*remove)(EventRegistrationToken);
    EventRegistrationToken token;
  };
  std::vector<Registration> registrations_;
  bool loaded_ = false;
  bool renderer_reloaded_ = false;
  std::vector<std::wstring> pending_;
};

}  // namespace tallyhawk
