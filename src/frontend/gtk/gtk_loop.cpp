#include "frontend/gtk/gtk_loop.h"

#include <utility>

namespace tallyhawk {

GtkLoop::GtkLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkLoop::~GtkLoop() {
  g_main_loop_unref(loop_);
}

// The queue is ours rather than GLib's so that the hand-over between threads is made under a
// lock the thread checker can see.
void GtkLoop::push(Event e) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    schedule = !std::exchange(drain_scheduled_, true);
  }
  if (schedule) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<GtkLoop*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void GtkLoop::post(WakeSignal signal) {
  push(signal);
}

void GtkLoop::post_quit_request(int kind) {
  push(QuitRequest{kind});
}

// Queued rather than done at once: a quit that arrives before the loop runs still ends it.
void GtkLoop::quit() {
  push(Quit{});
}

void GtkLoop::set_handler(WakeSignal signal, Handler handler) {
  handlers_[static_cast<std::size_t>(signal)] = std::move(handler);
}

void GtkLoop::set_quit_request_handler(std::function<bool(int kind)> decide) {
  decide_quit_ = std::move(decide);
}

void GtkLoop::run() {
  g_main_loop_run(loop_);
}

void GtkLoop::drain() {
  std::deque<Event> events;
  {
    std::lock_guard lock(mutex_);
    events.swap(events_);
    drain_scheduled_ = false;
  }
  for (const Event& e : events) {
    if (std::holds_alternative<Quit>(e)) {
      g_main_loop_quit(loop_);
      return;
    }
    if (const auto* request = std::get_if<QuitRequest>(&e)) {
      if (decide_quit_ && decide_quit_(request->kind)) {
        g_main_loop_quit(loop_);
        return;
      }
      continue;
    }
    if (auto& handler = handlers_[static_cast<std::size_t>(std::get<WakeSignal>(e))]) handler();
  }
}

}  // namespace tallyhawk
