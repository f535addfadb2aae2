#pragma once
// A user-interface loop over a plain queue; the headless front end runs on it.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/ui_loop.h"
#include "frontend/loop_events.h"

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
  void push(LoopEvents::Event e);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<LoopEvents::Event> events_;
  LoopEvents dispatch_;
};

}  // namespace tallyhawk
