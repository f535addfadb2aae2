#pragma once
// A user-interface loop over a plain queue; the headless front end runs on it.

#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>

#include "app/ui_loop.h"

namespace tallyhawk {

class QueueLoop final : public UiLoop {
 public:
  void post(WakeSignal signal) override;
  void set_handler(WakeSignal signal, Handler handler) override;
  void set_quit_request_handler(std::function<bool(int kind)> decide) override;
  void post_quit_request(int kind) override;
  void quit() override;
  void run() override;

 private:
  struct QuitRequest {
    int kind;
  };
  struct Quit {};
  using Event = std::variant<WakeSignal, QuitRequest, Quit>;
  void push(Event e);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  std::array<Handler, kWakeSignalCount> handlers_;
  std::function<bool(int)> decide_quit_;
};

}  // namespace tallyhawk
