/*
 * Carries events from posting threads to the thread in run, oldest first; a quit event waits its
 * turn behind those queued before it.
 */
#include "frontend/queue_loop.h"

namespace tallyhawk {

void QueueLoop::push(LoopEvents::Event e) {
  {
    std::lock_guard g(mutex_);
    events_.push_back(e);
  }
  cv_.notify_one();
}

void QueueLoop::post(WakeSignal signal) {
  push(signal);
}
void QueueLoop::post_quit_request(int kind) {
  push(LoopEvents::QuitRequest{kind});
}
void QueueLoop::quit() {
  push(LoopEvents::Quit{});
}

void QueueLoop::set_handler(WakeSignal signal, Handler handler) {
  dispatch_.set_handler(signal, std::move(handler));
}

void QueueLoop::set_quit_request_handler(std::function<bool(int kind)> decide) {
  dispatch_.set_quit_request_handler(std::move(decide));
}

void QueueLoop::run() {
  for (;;) {
    LoopEvents::Event e;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !events_.empty(); });
      e = events_.front();
      events_.pop_front();
    }
    // Dispatched with the mutex released, so a handler can post further events or quit without
    // deadlocking.
    if (!dispatch_.dispatch(e)) return;
  }
}

}  // namespace tallyhawk
