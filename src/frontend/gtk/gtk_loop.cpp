#include "frontend/gtk/gtk_loop.h"

#include <utility>

namespace tallyhawk {

GtkLoop::GtkLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkLoop::~GtkLoop() {
  g_main_loop_unref(loop_);
}

// The queue is ours rather than GLib's so that the hand-over between threads is made under a
// lock the thread checker can see.
void GtkLoop::push(LoopEvents::Event e) {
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
  push(LoopEvents::QuitRequest{kind});
}

// Queued rather than done at once: a quit that arrives before the loop runs still ends it.
void GtkLoop::quit() {
  push(LoopEvents::Quit{});
}

void GtkLoop::set_handler(WakeSignal signal, Handler handler) {
  dispatch_.set_handler(signal, std::move(handler));
}

void GtkLoop::set_quit_request_handler(std::function<bool(int kind)> decide) {
  dispatch_.set_quit_request_handler(std::move(decide));
}

void GtkLoop::run() {
  g_main_loop_run(loop_);
}

void GtkLoop::drain() {
  std::deque<LoopEvents::Event> events;
  {
    std::lock_guard lock(mutex_);
    events.swap(events_);
    drain_scheduled_ = false;
  }
  for (const auto& e : events) {
    if (!dispatch_.dispatch(e)) {
      g_main_loop_quit(loop_);
      return;
    }
  }
}

}  // namespace tallyhawk
