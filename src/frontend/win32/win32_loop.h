#pragma once
// The user-interface loop on the Windows message queue. Each wake-up signal is a window message
// posted to a hidden window of the interface thread, so its handler runs during ordinary message
// dispatch, also inside the modal loops of menus and dialogs.

#include <windows.h>

#include <functional>

#include "app/ui_loop.h"
#include "frontend/loop_events.h"

namespace tallyhawk {

class Win32Loop final : public UiLoop {
 public:
  // On the interface thread, before any other thread may post.
  Win32Loop();
  ~Win32Loop() override;
  Win32Loop(const Win32Loop&) = delete;
  Win32Loop& operator=(const Win32Loop&) = delete;

  void post(WakeSignal signal) override;
  void set_handler(WakeSignal signal, Handler handler) override;
  void set_quit_request_handler(std::function<bool(int kind)> decide) override;
  void post_quit_request(int kind) override;
  void quit() override;
  void run() override;

  // Keyboard navigation (Tab, Enter) for this window's controls.
  void set_dialog_window(HWND window) { dialog_ = window; }
  HWND message_window() const { return window_; }

  static constexpr UINT kFirstSignalMessage = WM_APP + 1;
  static constexpr UINT kQuitRequestMessage = WM_APP + 64;

 private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND window_ = nullptr;
  HWND dialog_ = nullptr;
  DWORD thread_id_ = 0;
  LoopEvents dispatch_;
};

}  // namespace tallyhawk
