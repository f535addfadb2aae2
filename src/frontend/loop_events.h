#pragma once
// What the user-interface loops share: the events they carry and what each one does on the
// interface thread. The loops differ only in how the thread is woken.

#include <array>
#include <functional>
#include <variant>

#include "app/ui_loop.h"

namespace tallyhawk {

class LoopEvents {
 public:
  struct QuitRequest {
    int kind;
  };
  struct Quit {};
  using Event = std::variant<WakeSignal, QuitRequest, Quit>;

  void set_handler(WakeSignal signal, UiLoop::Handler handler) {
    handlers_[static_cast<std::size_t>(signal)] = std::move(handler);
  }
  void set_quit_request_handler(std::function<bool(int kind)> decide) { decide_quit_ = std::move(decide); }

  // Runs `e` on the interface thread; false when it ends the loop.
  bool dispatch(const Event& e) {
    if (std::holds_alternative<Quit>(e)) return false;
    if (const auto* request = std::get_if<QuitRequest>(&e))
      return !(decide_quit_ && decide_quit_(request->kind));
    if (auto& handler = handlers_[static_cast<std::size_t>(std::get<WakeSignal>(e))]) handler();
    return true;
  }

 private:
  std::array<UiLoop::Handler, kWakeSignalCount> handlers_;
  std::function<bool(int)> decide_quit_;
};

}  // namespace tallyhawk
