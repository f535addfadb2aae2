#pragma once
// The wake-up signals that worker threads post to the user-interface thread. They live
// here, below every module that posts them, so that no worker depends on the loop itself.

namespace tallyhawk {

enum class WakeSignal {
  signed_in,
  update,
  show_settings,
  status,
  reply,
  main_window_close,
  sign_in_request,
  browser_fallback,
};
inline constexpr int kWakeSignalCount = 8;

// What worker threads are given: they may only post, never wait.
class WakeSignals {
 public:
  virtual ~WakeSignals() = default;
  virtual void post(WakeSignal signal) = 0;
};

}  // namespace tallyhawk
