#pragma once
// A stand-in for the WebView2 runtime, written against the SDK's own interface declarations so
// that the compiler checks the place of every method the host calls. It is what the host sees
// when it creates an environment through `create_environment`: an environment, a controller, a web
// view with its settings, web-resource requests and responses, and the event arguments. It keeps
// what the host asked of it, lets a test play the page's and the browser's part, and counts the
// references the host holds, so that a test can see every interface given back at close.
//
// Like the runtime, it answers creation requests later, from the thread's message queue, never
// inside the call that asked.

#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <string>
#include <utility>
#include <vector>

namespace standin {

// The environment-creating function of the loader, with the loader's own signature.
HRESULT STDAPICALLTYPE create_environment(PCWSTR browser_folder, PCWSTR user_data_folder,
                                          ICoreWebView2EnvironmentOptions* options,
                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

struct Answer {
  bool answered = false;  // the host set a response
  int status = 0;
  std::wstring reason;
  std::wstring headers;   // as the host gave them: "Name: value" lines joined by CRLF
  std::string body;       // the bytes read from the response's stream
};

struct Runtime {
  // What creation is to answer (set by the test beforehand).
  HRESULT environment_result = S_OK;
  HRESULT controller_result = S_OK;

  // What the host passed when it created the environment.
  int environments_created = 0;
  bool options_given = false;
  std::wstring browser_folder, user_data_folder, language, arguments, target_version;

  // What the host did with the controller and the view.
  int controllers_created = 0;
  HWND parent = nullptr;
  RECT bounds{};
  bool visible = true;
  bool closed = false;             // Controller::Close was called
  bool dev_tools_enabled = true;    // the view's settings as the host left them
  bool default_context_menus_enabled = true;
  bool host_objects_allowed = true;
  bool status_bar_enabled = true;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  // In order: "script: {text}" for AddScriptToExecuteOnDocumentCreated, "navigate: {address}" for
  // Navigate, "reload" for Reload, "execute: {script}" for ExecuteScript, "focus" for MoveFocus.
  std::vector<std::wstring> journal;

  // Live objects of the stand-in: each made object until its last reference is released.
  int live_objects = 0;
  // Event handlers added and not removed, over every event of every view.
  int live_handlers = 0;
};

Runtime& runtime();
// A fresh runtime for the next case; the objects of an earlier one are no longer reached.
void reset();

// The page's and the browser's part, each run at once on the calling (interface) thread, as the
// runtime raises its events there.
// A request of the page: WebResourceRequested when a filter matches the address, else no answer.
Answer request(const std::wstring& address, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context =
                                                COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
// The page going to `address` (a link, a script): NavigationStarting; when the host does not
// cancel it, NavigationCompleted follows. Returns whether it went on.
bool navigate(const std::wstring& address);
// Completes the pending navigation the host started with Navigate (NavigationCompleted, success).
void complete_navigation(bool success = true);
// A link with a target or window.open: NewWindowRequested. Returns whether the host refused it
// (marked it handled without giving a new window).
bool new_window(const std::wstring& address);
// window.chrome.webview.postMessage(text) from a document at `source`.
void post_message(const std::wstring& text, const std::wstring& source = L"https://app.localhost/index.html");
// A message that is not a string (an object): TryGetWebMessageAsString fails.
void post_json_message(const std::wstring& json, const std::wstring& source = L"https://app.localhost/index.html");
// A process of the browser failed.
void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// Runs the thread's message queue until `done` or `ms` milliseconds have passed.
template <class Done>
bool pump_until(Done done, DWORD ms = 5000) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  while (!done()) {
    if (::GetTickCount64() > end) return false;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

}  // namespace standin
