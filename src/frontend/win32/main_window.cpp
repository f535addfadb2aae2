/*
 * Hosts a WebView2 control in a Win32 window and connects its page to the program through hooks.
 * Opening makes the window and asks for the environment; its completion asks for the controller,
 * and that completion wires the events, adds the start script and leads to the first navigation.
 * The window therefore exists for a while without a control, and methods that use the control
 * check for it. Scripts sent while the page loads wait in a list. A shared cell holding the
 * window's address, nulled by the destructor, turns late callbacks into no-ops.
 */
#include "frontend/win32/main_window.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "bridge/assets.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/windows/wide.h"
#include "shell/identity.h"
#include "shell/paths.h"
#include "ui/main_window_placement.h"

namespace tallyhawk {

namespace {
using platform::win::narrow;
using platform::win::widen;
using win32::ComHandler;
using win32::ComRef;

constexpr const wchar_t* kIpcScript =
    L"Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s => "
    L"window.chrome.webview.postMessage(s) }) });";
// The host uses only what the first release of the runtime had, so any runtime a player has will do.
constexpr const wchar_t* kTargetVersion = L"86.0.616.0";
constexpr UINT_PTR kTickTimer = 1;

// Copies the text with its terminator into COM task memory, which the receiver frees with
// CoTaskMemFree. L"ab" takes three wchar_t, six bytes. Null when the allocation fails.
wchar_t* task_copy(const std::wstring& text) {
  auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

// A string WebView2 allocated for the caller.
std::string take_task_string(wchar_t* text) {
  if (text == nullptr) return {};
  std::string out = narrow(text);
  ::CoTaskMemFree(text);
  return out;
}

// The options of the environment: the data folder comes as an argument, these through here.
class EnvironmentOptions final
    : public win32::ComObject<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring language) : language_(std::move(language)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // Null clears the text; assigning a null pointer to a std::wstring would be undefined.
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(target_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  // Accepted but not stored: the getter goes on answering FALSE.
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  // Shared by the string getters. Each call allocates a new copy that the caller must free, so the
  // runtime never holds a pointer into the members.
  static HRESULT give(const std::wstring& text, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = task_copy(text);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  std::wstring arguments_ = kBrowserArguments;
  std::wstring language_;
  std::wstring target_ = kTargetVersion;
};

using EnvironmentDone = ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                   ICoreWebView2Environment*>;
using ControllerDone = ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                  ICoreWebView2Controller*>;
using ResourceRequested = ComHandler<ICoreWebView2WebResourceRequestedEventHandler,
                                     IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting = ComHandler<ICoreWebView2NavigationStartingEventHandler,
                                      IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                      ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted = ComHandler<ICoreWebView2NavigationCompletedEventHandler,
                                       IID_ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                       ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested = ComHandler<ICoreWebView2NewWindowRequestedEventHandler,
                                      IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                      ICoreWebView2NewWindowRequestedEventArgs*>;
using MessageReceived = ComHandler<ICoreWebView2WebMessageReceivedEventHandler,
                                   IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;
using ProcessFailed = ComHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                                 ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using ScriptAdded = ComHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                               IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptRun = ComHandler<ICoreWebView2ExecuteScriptCompletedHandler, IID_ICoreWebView2ExecuteScriptCompletedHandler,
                             HRESULT, LPCWSTR>;

// A handler's function, run only while the window it was made for still exists.
template <class F>
auto while_alive(const std::shared_ptr<MainWindow*>& self, F f) {
  // The handler holds only a weak reference to the cell, so a callback the runtime keeps does not
  // prolong the cell's life. Once the cell is gone or holds null, the call returns S_OK without
  // touching the window. The lock keeps the cell alive during the call, not the window itself.
  return [weak = std::weak_ptr<MainWindow*>(self), f = std::move(f)](auto... args) -> HRESULT {
    const auto alive = weak.lock();
    if (!alive || *alive == nullptr) return S_OK;
    return f(**alive, args...);
  };
}

// The wording goes into log lines and into the error given to on_broken. The two exited renderer
// kinds share a text, as the ProcessFailed handler treats them alike.
const char* failure_text(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return "the browser process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
      return "the page's process ended";
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return "the page's process stopped answering";
    default:
      return "a helper process of the browser ended";
  }
}

// Falls back to 96, the DPI of 100 % scaling, when there is no window or the lookup returns 0; a
// DPI of 0 would scale every size to nothing.
UINT window_dpi(HWND window) {
  const UINT dpi = window != nullptr ? ::GetDpiForWindow(window) : 0;
  return dpi != 0 ? dpi : 96;
}

// MulDiv multiplies in 64 bits and rounds to the nearest integer: 101 at 120 DPI is 126.25 and
// gives 126.
int scaled(int value, UINT dpi) {
  return ::MulDiv(value, static_cast<int>(dpi), 96);
}

// What the window's size is worked out from: its monitor's scale, the frame around its client area
// at that scale, and the monitor's work area.
struct Surroundings {
  UINT dpi = 96;
  ui::FrameExtents frame;
  ui::Rect work;
};
// None when either system call fails; the callers then leave the window's size to Windows.
std::optional<Surroundings> surroundings(HWND window) {
  Surroundings s;
  s.dpi = window_dpi(window);
  RECT frame{0, 0, 0, 0};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, s.dpi) ||
      !::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
    return std::nullopt;
  // The call grows an empty rectangle outwards, so left and top come back negative. A result of
  // -8, -31, 8, 8 becomes 8 on the left, 8 on the right, 31 at the top and 8 at the bottom.
  s.frame = {-frame.left, frame.right, -frame.top, frame.bottom};
  // Turns edges into a position and a size: a work area from 1920, 0 to 3840, 1040 becomes 1920, 0
  // with 1920 by 1040. The position may be negative on a monitor left of the primary one.
  s.work = {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right - monitor.rcWork.left,
            monitor.rcWork.bottom - monitor.rcWork.top};
  return s;
}

// The design's smallest client area at a scale.
ui::Size least_client(UINT dpi) {
  return {scaled(ui::kMainWindowMinClientWidth, dpi), scaled(ui::kMainWindowMinClientHeight, dpi)};
}
}  // namespace

namespace {
// Eight hexadecimal digits with leading zeros, so E_POINTER reads (0x80004003). Both hresult_text
// and says_runtime_missing use this form, which lets the second find what the first wrote.
std::string code_text(HRESULT code) {
  char number[32];
  std::snprintf(number, sizeof number, "(0x%08lx)", static_cast<unsigned long>(code));
  return number;
}
}  // namespace

// Recognises a missing runtime from the error text alone: it needs the opening words used by open,
// on_environment and on_controller, and the code (0x80070002) that hresult_text appends. Changing
// the wording in one place only breaks the match.
bool says_runtime_missing(std::string_view error) {
  return error.starts_with("WebView2 is not available") &&
         error.find(code_text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))) != std::string_view::npos;
}

std::string hresult_text(HRESULT code) {
  const std::string number = code_text(code);
  const std::string text = platform::win::system_message(static_cast<DWORD>(code));
  return text.empty() ? number : text + " " + number;
}

// The folder must be an absolute path, because LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR requires a full
// path to the library.
std::expected<CreateWebView2Environment, std::string> load_webview2_loader(const std::filesystem::path& folder) {
  const auto path = folder / kWebView2LoaderName;
  // Its own imports come from the system folder only.
  HMODULE loader = ::LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (loader == nullptr)
    return std::unexpected("cannot load " + narrow(path.wstring()) + ": " + platform::win::last_error_text());
  // Kept loaded for the life of the program: the runtime's objects call back into it.
  auto* create = reinterpret_cast<CreateWebView2Environment>(
      reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (create == nullptr)
    return std::unexpected(narrow(path.wstring()) + " has no CreateCoreWebView2EnvironmentWithOptions");
  return create;
}

std::filesystem::path webview_data_folder() {
  if (auto local = platform::local_app_data_dir()) return *local / std::string(kDataDirName) / "webview";
  return data_dir() / std::string(kDataDirName) / "webview";
}

// The cell in self_ stores this object's address, so the object must not move; open hands it out
// by pointer.
MainWindow::MainWindow(Hooks hooks, Settings settings)
    : hooks_(std::move(hooks)), settings_(std::move(settings)), self_(std::make_shared<MainWindow*>(this)) {}

// Returns once the environment has been asked for, so success does not mean that a page is
// showing. Failures up to that point are returned and the half-made window goes with w; later ones
// arrive through on_broken.
std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::open(Hooks hooks, Settings settings) {
  std::unique_ptr<MainWindow> w(new MainWindow(std::move(hooks), std::move(settings)));
  if (auto made = w->create_window(); !made) return std::unexpected(made.error());
  w->place();
  ::ShowWindow(w->window_, SW_SHOW);

  (void)platform::create_private_directories(w->settings_.data_folder);
  // The new object starts with one reference, which ComRef takes over and gives back when open
  // returns. The runtime adds its own if it needs the options for longer.
  ComRef<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions(w->settings_.language));
  ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(
      EnvironmentDone::make(while_alive(w->self_, [](MainWindow& self, HRESULT result, ICoreWebView2Environment* env) {
        self.on_environment(result, env);
        return S_OK;
      })));
  const std::wstring folder = w->settings_.data_folder.wstring();
  if (const HRESULT asked = w->settings_.create_environment(nullptr, folder.c_str(), options.get(), done.get());
      FAILED(asked))
    return std::unexpected("WebView2 is not available: " + hresult_text(asked));
  return w;
}

std::expected<void, std::string> MainWindow::create_window() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // A window class is registered for the whole process, so this runs once and its outcome is kept
  // for later windows. A class that already exists counts as success.
  static const bool registered = [instance] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MainWindow::window_procedure;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The page's own background until the control draws: no white flash while it starts.
    wc.hbrBackground = ::CreateSolidBrush(RGB(0x0c, 0x0e, 0x15));
    wc.lpszClassName = kMainWindowClass;
    wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) return std::unexpected("cannot create the main window: " + platform::win::last_error_text());
  // There is no window yet whose monitor could be asked, so the first size uses the system's DPI;
  // place then corrects it for the actual monitor.
  const UINT dpi = ::GetDpiForSystem();
  // Passing this lets window_procedure find the object. Messages are already handled during this
  // call, before window_ is set, which is why handle gets the window as an argument.
  window_ = ::CreateWindowExW(0, kMainWindowClass, L"Tallyhawk", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              scaled(ui::kMainWindowWidth, dpi), scaled(ui::kMainWindowHeight, dpi), nullptr,
                              nullptr, instance, this);
  if (window_ == nullptr) return std::unexpected("cannot create the main window: " + platform::win::last_error_text());
  ::SetTimer(window_, kTickTimer, 250, nullptr);
  if (HICON icon = ::LoadIconW(instance, MAKEINTRESOURCEW(1)); icon != nullptr) {
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  return {};
}

// Runs while the window is still hidden, so the move is not seen. If the surroundings cannot be
// measured, the window stays where Windows put it.
void MainWindow::place() {
  const auto at = surroundings(window_);
  if (!at) return;
  // The placement is worked out for the client area, while SetWindowPos takes the outer size, so
  // the frame is added back: a client width of 1000 with 8 on each side gives 1016.
  const auto p = ui::place_in_work_area({scaled(ui::kMainWindowWidth, at->dpi), scaled(ui::kMainWindowHeight, at->dpi)},
                                        at->frame, at->work, least_client(at->dpi));
  ::SetWindowPos(window_, nullptr, p.x, p.y, p.client_width + at->frame.left + at->frame.right,
                 p.client_height + at->frame.top + at->frame.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (FAILED(result) || environment == nullptr) {
    // A success code that came with a null pointer is reported as E_POINTER, since the text of a
    // success code would not explain the failure.
    broken("WebView2 is not available: " + hresult_text(FAILED(result) ? result : E_POINTER));
    return;
  }
  // The pointer is only lent for this call, and ComRef takes over a reference without adding one.
  // Without this AddRef the environment would be released once too often.
  environment->AddRef();
  environment_ = ComRef<ICoreWebView2Environment>(environment);
  ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(
      ControllerDone::make(while_alive(self_, [](MainWindow& self, HRESULT r, ICoreWebView2Controller* c) {
        self.on_controller(r, c);
        return S_OK;
      })));
  if (const HRESULT asked = environment_->CreateCoreWebView2Controller(window_, done.get()); FAILED(asked))
    broken("WebView2 is not available: " + hresult_text(asked));
}

void MainWindow::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) {
    broken("WebView2 is not available: " + hresult_text(FAILED(result) ? result : E_POINTER));
    return;
  }
  // This object can outlive its window: WM_DESTROY clears window_ while the completion may still
  // be on its way.
  if (window_ == nullptr) {
    controller->Close();  // the window went while the control was being made
    return;
  }
  controller->AddRef();
  controller_ = ComRef<ICoreWebView2Controller>(controller);
  ComRef<ICoreWebView2> view;
  if (const HRESULT got = controller_->get_CoreWebView2(view.put()); FAILED(got) || !view) {
    broken("WebView2 is not available: " + hresult_text(FAILED(got) ? got : E_POINTER));
    return;
  }
  {
    ComRef<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
      settings->put_AreDevToolsEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsWebMessageEnabled(TRUE);
    }
  }
  // Registers one handler and remembers how to undo it. `held` takes over the reference from make
  // and drops it on return, leaving the control's own reference to keep the handler alive. Only a
  // successful registration stores its remover and token, for release_control to use.
  auto add = [this, &view](auto adder, auto remover, auto* handler) {
    ComRef<std::remove_pointer_t<decltype(handler)>> held(handler);
    EventRegistrationToken token{};
    if (SUCCEEDED((view.get()->*adder)(held.get(), &token))) registrations_.push_back({remover, token});
  };
  // The control raises WebResourceRequested only for addresses that match a filter.
  // release_control has to build the same string to remove it.
  const std::wstring filter = std::wstring(widen(bridge::kWebView2Origin)) + L"/*";
  view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  add(&ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
      ResourceRequested::make(while_alive(self_, [](MainWindow& self, ICoreWebView2*,
                                                    ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComRef<ICoreWebView2WebResourceRequest> request;
        // Returning without a response leaves the request to the browser.
        if (args == nullptr || FAILED(args->get_Request(request.put())) || !request) return S_OK;
        wchar_t* uri = nullptr;
        const std::string address = SUCCEEDED(request->get_Uri(&uri)) ? take_task_string(uri) : std::string();
        // Only the page's own host is the program's to answer.
        if (!bridge::allow_navigation(address, bridge::kWebView2Origin) || address == "about:blank") return S_OK;
        const auto answer = bridge::serve_app_asset(address);
        // SHCreateMemStream copies the bytes, so the stream may outlive `answer`. It returns null
        // on failure, which is tested before the response is made.
        ComRef<IStream> body(::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                                 static_cast<UINT>(answer.body.size())));
        // One "name: value" per line, with a line break between headers but none after the last.
        std::wstring headers;
        for (const auto& [name, value] : answer.headers) {
          if (!headers.empty()) headers += L"\r\n";
          headers += widen(name) + L": " + widen(value);
        }
        ComRef<ICoreWebView2WebResourceResponse> response;
        if (!body || !self.environment_ ||
            FAILED(self.environment_->CreateWebResourceResponse(body.get(), answer.status,
                                                                answer.status == 200 ? L"OK" : L"Not Found",
                                                                headers.c_str(), response.put())))
          return S_OK;
        args->put_Response(response.get());
        return S_OK;
      })));
  add(&ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
      NavigationStarting::make(while_alive(self_, [](MainWindow& self, ICoreWebView2*,
                                                     ICoreWebView2NavigationStartingEventArgs* args) {
        wchar_t* uri = nullptr;
        if (args == nullptr || FAILED(args->get_Uri(&uri))) return S_OK;
        const std::string address = take_task_string(uri);
        if (bridge::allow_navigation(address, bridge::kWebView2Origin)) return S_OK;
        // What allow_navigation refuses is stopped here, and its address goes to on_leave instead.
        args->put_Cancel(TRUE);
        if (self.hooks_.on_leave) self.hooks_.on_leave(address);
        return S_OK;
      })));
  add(&ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
      NavigationCompleted::make(while_alive(self_, [](MainWindow& self, ICoreWebView2*,
                                                      ICoreWebView2NavigationCompletedEventArgs*) {
        // Later completions find the flag set and do nothing, until a reload of the page clears it
        // again.
        if (self.loaded_) return S_OK;
        self.loaded_ = true;
        // The list is emptied before the first script runs, so each waiting script is handed over
        // once, in the order it came.
        for (const auto& waiting : std::exchange(self.pending_, {})) self.evaluate(waiting);
        return S_OK;
      })));
  add(&ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
      NewWindowRequested::make(while_alive(self_, [](MainWindow& self, ICoreWebView2*,
                                                     ICoreWebView2NewWindowRequestedEventArgs* args) {
        if (args == nullptr) return S_OK;
        // Handled without a window of its own: none is ever made.
        args->put_Handled(TRUE);
        wchar_t* uri = nullptr;
        if (SUCCEEDED(args->get_Uri(&uri))) {
          const std::string address = take_task_string(uri);
          // Takes the same way out as a refused navigation, except that an empty address is
          // dropped.
          if (!address.empty() && self.hooks_.on_leave) self.hooks_.on_leave(address);
        }
        return S_OK;
      })));
  add(&ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
      MessageReceived::make(while_alive(self_, [](MainWindow& self, ICoreWebView2*,
                                                  ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (args == nullptr) return S_OK;
        // A document the page navigated to by itself is not the page: only its own origin speaks.
        wchar_t* source = nullptr;
        if (FAILED(args->get_Source(&source)) ||
            !bridge::allow_navigation(take_task_string(source), bridge::kWebView2Origin))
          return S_OK;
        wchar_t* text = nullptr;
        // The call fails when the page posted something other than a string, such as an object;
        // such messages are ignored.
        if (FAILED(args->TryGetWebMessageAsString(&text)) || text == nullptr) return S_OK;
        const std::string message = take_task_string(text);
        if (self.hooks_.on_message) self.hooks_.on_message(message);
        return S_OK;
      })));
  add(&ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
      ProcessFailed::make(while_alive(self_, [](MainWindow& self, ICoreWebView2*,
                                                ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
        if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        const std::string why = failure_text(kind);
        // Three outcomes: a lost browser process is reported as broken at once, a failed page
        // process gets one reload, and any other helper process is only logged.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
          // Nothing of this control works any more; the next opening makes a new one.
          self.broken("main window: " + why);
        } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                   kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE ||
                   kind == COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED) {
          // The flag stays set after a reload that worked, so a second failure is reported as
          // broken even when it comes much later.
          if (self.renderer_reloaded_) {
            self.broken("main window: " + why + " again");
          } else {
            // Once: a page that fails again at once would only fail in a loop.
            self.renderer_reloaded_ = true;
            if (self.hooks_.on_log) self.hooks_.on_log("main window: " + why + " - loading the page again");
            // Scripts sent during the reload wait in pending_ again and run when the navigation
            // completes.
            self.loaded_ = false;
            if (self.view_) self.view_->Reload();
          }
        } else if (self.hooks_.on_log) {
          // The browser starts such a process again by itself.
          self.hooks_.on_log("main window: " + why);
        }
        return S_OK;
      })));
  // `add` works on the local view, so handlers must be registered before this move empties it.
  view_ = std::move(view);
  fit_control();
  // The window may have been minimised while the control was being made, when WM_SIZE had no
  // controller to tell.
  controller_->put_IsVisible(!::IsIconic(window_));
  // The script that gives the page `window.ipc` is in place before the first document starts.
  ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> added(
      ScriptAdded::make(while_alive(self_, [](MainWindow& self, HRESULT r, LPCWSTR) {
        if (!self.view_) return S_OK;
        if (FAILED(r)) {
          self.broken("WebView2 is not available: " + hresult_text(r));
          return S_OK;
        }
        const std::wstring start(widen(bridge::kWebView2StartAddress));
        if (const HRESULT went = self.view_->Navigate(start.c_str()); FAILED(went))
          self.broken("WebView2 is not available: " + hresult_text(went));
        return S_OK;
      })));
  if (const HRESULT asked = view_->AddScriptToExecuteOnDocumentCreated(kIpcScript, added.get()); FAILED(asked)) {
    broken("WebView2 is not available: " + hresult_text(asked));
    return;
  }
  // The window may have received the focus before there was a control to pass it to.
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  // The control exists now, but the page has not finished loading: scripts sent from this hook
  // wait in pending_.
  if (hooks_.on_ready) hooks_.on_ready();
}

// Only reports. The window and the control stay as they are until the owner destroys this object.
void MainWindow::broken(const std::string& error) {
  if (hooks_.on_broken) hooks_.on_broken(error);
}

void MainWindow::fit_control() {
  if (!controller_ || window_ == nullptr) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  // The client area can shrink to nothing; the control is kept at least one pixel each way, so 0
  // by 300 becomes 1 by 300.
  client.right = std::max<LONG>(client.right, 1);
  client.bottom = std::max<LONG>(client.bottom, 1);
  controller_->put_Bounds(client);
}

// Handlers and filter come off while the view still exists; then the view is dropped, the
// controller closed, and the environment released last. The members may be empty when creation
// stopped half-way, so the calls on them are guarded.
void MainWindow::release_control() {
  if (view_) {
    for (const auto& r : registrations_) (view_.get()->*r.remove)(r.token);
    const std::wstring filter = std::wstring(widen(bridge::kWebView2Origin)) + L"/*";
    view_->RemoveWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  registrations_.clear();
  view_.reset();
  if (controller_) controller_->Close();
  controller_.reset();
  environment_.reset();
}

MainWindow::~MainWindow() {
  // Handlers still queued in the runtime find nobody from here on.
  *self_ = nullptr;
  // The control is closed while its parent window still exists.
  release_control();
  // window_ is already null when the window was closed before. Otherwise the user data is cleared
  // first, so that the messages sent by DestroyWindow get default handling instead of reaching an
  // object that is being destroyed.
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
    window_ = nullptr;
  }
}

void MainWindow::bring_forward() {
  if (window_ == nullptr) return;
  ::ShowWindow(window_, SW_SHOW);
  // SW_SHOW leaves a minimised window minimised, so it needs a restore of its own.
  if (::IsIconic(window_)) ::ShowWindow(window_, SW_RESTORE);
  ::SetForegroundWindow(window_);
  if (controller_) {
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  } else {
    ::SetFocus(window_);
  }
}

// Depends on how far the control is: without a view the script is dropped, while the page loads it
// is queued, and after that it runs at once.
void MainWindow::run_script(const std::string& script) {
  if (!view_) {
    // Not made yet: the page that comes asks for its state itself.
    return;
  }
  if (!loaded_) {
    pending_.push_back(widen(script));
    return;
  }
  evaluate(widen(script));
}

// The script runs asynchronously, so a failure can show in two places: here, when the request is
// refused, or later in the completion handler.
void MainWindow::evaluate(const std::wstring& script) {
  if (!view_) return;
  ComRef<ICoreWebView2ExecuteScriptCompletedHandler> done(
      ScriptRun::make(while_alive(self_, [](MainWindow& self, HRESULT r, LPCWSTR) {
        // Whatever the page's handler returns is not the program's business; only a failure is.
        if (FAILED(r) && self.hooks_.on_log) self.hooks_.on_log("main window: script failed: " + hresult_text(r));
        return S_OK;
      })));
  if (const HRESULT asked = view_->ExecuteScript(script.c_str(), done.get()); FAILED(asked) && hooks_.on_log)
    hooks_.on_log("main window: script failed: " + hresult_text(asked));
}

LRESULT CALLBACK MainWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE brings the pointer given to CreateWindowExW, and the window keeps it from then on.
  // Messages that arrive earlier, such as the first WM_GETMINMAXINFO, find null and get default
  // handling.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->handle(window, message, wparam, lparam);
}

// Returning 0 ends a message here; a break passes it on to DefWindowProcW as well.
LRESULT MainWindow::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      if (controller_) {
        // A minimised window shows nothing: the page holds still meanwhile.
        controller_->put_IsVisible(wparam != SIZE_MINIMIZED);
        // A minimised window reports an empty client area; skipping it keeps the control's last
        // real bounds.
        if (wparam != SIZE_MINIMIZED) fit_control();
      }
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // The control places its pop-ups, such as drop-down lists, by the window's screen position
      // and has to be told when that changes.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_GETMINMAXINFO: {
      const auto at = surroundings(window);
      if (!at) break;
      // The design's smallest client area at this scale, but never more than the work area.
      const auto least = ui::fit_minimum(least_client(at->dpi), at->frame, at->work);
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      // Windows expects the outer size here, so the frame is added: a client minimum of 800 with 8
      // on each side gives 816.
      info->ptMinTrackSize.x = least.width + at->frame.left + at->frame.right;
      info->ptMinTrackSize.y = least.height + at->frame.top + at->frame.bottom;
      return 0;
    }
    case WM_DPICHANGED: {
      // Windows suggests the same window at the new scale.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      // The resize sends WM_SIZE, which fits the control to the new client area.
      return 0;
    }
    case WM_TIMER:
      // Comes about every 250 ms, as set in create_window, and stops when the window is destroyed.
      if (wparam == kTickTimer && hooks_.on_tick) hooks_.on_tick();
      return 0;
    case WM_CLOSE:
      // The hook runs while the window still exists; the default handling after the break is what
      // destroys it.
      if (hooks_.on_closed) hooks_.on_closed();
      break;  // the window goes; the rest is taken down when the close signal is handled
    case WM_DESTROY:
      // The handle is invalid from here on. Null tells bring_forward, fit_control and the
      // destructor that no window is left.
      window_ = nullptr;
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tallyhawk
