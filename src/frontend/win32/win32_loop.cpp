/*
 * Turns wake-up signals and quit requests into window messages, so that work asked for on another
 * thread runs on the interface thread. post and post_quit_request put a message on the hidden
 * window's queue, run fetches it, and window_procedure passes it to the handlers held in
 * dispatch_. The object must be built on the thread that later calls run, because both the window
 * and the stored thread id belong to the building thread.
 */
#include "frontend/win32/win32_loop.h"

namespace tallyhawk {

namespace {
constexpr const wchar_t* kClass = L"TallyhawkUploaderSignals";
}

Win32Loop::Win32Loop() : thread_id_(::GetCurrentThreadId()) {
  WNDCLASSW cls{};
  cls.lpfnWndProc = window_procedure;
  cls.hInstance = ::GetModuleHandleW(nullptr);
  cls.lpszClassName = kClass;
  ::RegisterClassW(&cls);
  // Message-only: it receives posts, never broadcasts, and is never shown.
  window_ = ::CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  // Messages sent during CreateWindowExW arrive before this pointer is set; window_procedure finds
  // null then and leaves them to DefWindowProcW.
  if (window_ != nullptr) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32Loop::~Win32Loop() {
  if (window_ != nullptr) ::DestroyWindow(window_);
}

// The signal's number is added to the base message: a signal of value 3 travels as WM_APP + 4, and
// window_procedure subtracts the base again.
void Win32Loop::post(WakeSignal signal) {
  ::PostMessageW(window_, kFirstSignalMessage + static_cast<UINT>(signal), 0, 0);
}

void Win32Loop::set_handler(WakeSignal signal, Handler handler) {
  dispatch_.set_handler(signal, std::move(handler));
}

void Win32Loop::set_quit_request_handler(std::function<bool(int kind)> decide) {
  dispatch_.set_quit_request_handler(std::move(decide));
}

void Win32Loop::post_quit_request(int kind) {
  ::PostMessageW(window_, kQuitRequestMessage, static_cast<WPARAM>(kind), 0);
}

void Win32Loop::quit() {
  // The exit of the tray menu and an interrupt alike: WM_QUIT for the interface thread.
  ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
}

void Win32Loop::run() {
  MSG msg;
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 for an error. BOOL is an int, so a plain truth test
    // would take -1 for a message.
    if (got == 0 || got == -1) return;
    // A message that IsDialogMessageW handled has already been translated and dispatched, so it
    // must not go through the two calls below as well. A hidden dialog gets no say in the keys.
    if (dialog_ != nullptr && ::IsWindowVisible(dialog_) && ::IsDialogMessageW(dialog_, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK Win32Loop::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32Loop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Signals take WM_APP + 1 up to the count. This test comes before the quit request at WM_APP +
  // 64, so more than 63 signals would swallow that message.
  if (self != nullptr && message >= kFirstSignalMessage && message < kFirstSignalMessage + kWakeSignalCount) {
    self->dispatch_.dispatch(static_cast<WakeSignal>(message - kFirstSignalMessage));
    return 0;
  }
  if (self != nullptr && message == kQuitRequestMessage) {
    // A false answer from the dispatcher ends the loop through WM_QUIT; a true one keeps it
    // running.
    if (!self->dispatch_.dispatch(LoopEvents::QuitRequest{static_cast<int>(wparam)})) ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tallyhawk
