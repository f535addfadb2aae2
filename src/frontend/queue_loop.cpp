#include "frontend/queue_loop.h"

namespace tallyhawk {

void QueueLoop::push(Event e) {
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
  push(QuitRequest{kind});
}
void QueueLoop::quit() {
  push(Quit{});
}

void QueueLoop::set_handler(WakeSignal signal, Handler handler) {
  handlers_[static_cast<size_t>(signal)] = std::move(handler);
}

void QueueLoop::set_quit_request_handler(std::function<bool(int kind)> decide) {
  decide_quit_ = std::move(decide);
}

void QueueLoop::run() {
  for (;;) {
    Event e;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !events_.empty(); });
      e = events_.front();
      events_.pop_front();
    }
    if (std::holds_alternative<Quit>(e)) return;
    if (const auto* request = std::get_if<QuitRequest>(&e)) {
      if (decide_quit_ && decide_quit_(request->kind)) return;
      continue;
    }
    if (auto& handler = handlers_[static_cast<size_t>(std::get<WakeSignal>(e))]) handler();
  }
}

}  // namespace tallyhawk
