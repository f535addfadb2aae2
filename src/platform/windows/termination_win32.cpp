// A Windows program is asked to end in two ways: a console's Ctrl+C (or Ctrl+Break, or its window
// closing), and WM_CLOSE to its top-level windows, which is what "taskkill /pid" without /f sends.
// The second needs a top-level window, which a program without a visible one (the headless mode)
// would not have: a hidden one of its own, on its own thread, takes it. It is there before the
// program makes any other window: a polite request goes to the windows the program has at that
// moment, and the others (the settings window, the single-instance listener) do not end it.

#include <windows.h>

#include <thread>

#include "platform/termination.h"

namespace tallyhawk::platform {

namespace {
std::function<void(TerminationRequest)>* handler = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  if (handler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      (*handler)(TerminationRequest::interrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      (*handler)(TerminationRequest::session_end);
      // Returning ends the process at once; give the loop a moment to quit by itself.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    if (handler != nullptr) (*handler)(TerminationRequest::interrupt);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void run_close_window(HANDLE made) {
  static const wchar_t* kClass = L"TallyhawkUploaderTermination";
  WNDCLASSW cls{};
  cls.lpfnWndProc = window_procedure;
  cls.hInstance = ::GetModuleHandleW(nullptr);
  cls.lpszClassName = kClass;
  ::RegisterClassW(&cls);
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  cls.hInstance, nullptr);
  ::SetEvent(made);
  if (window == nullptr) return;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
}
}  // namespace

void watch_termination_requests(std::function<void(TerminationRequest)> on_request) {
  handler = new std::function<void(TerminationRequest)>(std::move(on_request));
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  HANDLE made = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread(run_close_window, made).detach();
  if (made != nullptr) ::WaitForSingleObject(made, 10'000);
  // The event stays open: the thread may still be about to set it when the wait gives up.
}

}  // namespace tallyhawk::platform
