#pragma once
// The user-interface thread as the rest of the program sees it: a loop that any
// thread wakes with a signal, without waiting, and whose handlers run on that thread.

#include <functional>

#include "common/wake_signal.h"

namespace tallyhawk {

class UiLoop : public WakeSignals {
 public:
  using Handler = std::function<void()>;
  // Set on the interface thread before `run`.
  virtual void set_handler(WakeSignal signal, Handler handler) = 0;
  // A newer instance's quit request; `decide` runs on the interface thread and ends the loop when it says so.
  virtual void set_quit_request_handler(std::function<bool(int kind)> decide) = 0;
  virtual void post_quit_request(int kind) = 0;
  // Ends the loop (any thread).
  virtual void quit() = 0;
  // Runs handlers until the loop ends; returns on the interface thread.
  virtual void run() = 0;
};

}  // namespace tallyhawk
