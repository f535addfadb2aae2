#include "frontend/gtk/gtk_loop.h"

#include <utility>

namespace tallyhawk {

namespace {
// Queues `fn` on the default main context; safe from any thread.
template <typename Fn>
void invoke_later(Fn fn) {
  auto* boxed = new Fn(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<Fn*>(data); });
}
}  // namespace

GtkLoop::GtkLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkLoop::~GtkLoop() {
  g_main_loop_unref(loop_);
}

void GtkLoop::post(WakeSignal signal) {
  invoke_later([this, signal] { on_signal(signal); });
}

void GtkLoop::set_handler(WakeSignal signal, Handler handler) {
  handlers_[static_cast<std::size_t>(signal)] = std::move(handler);
}

void GtkLoop::set_quit_request_handler(std::function<bool(int kind)> decide) {
  decide_quit_ = std::move(decide);
}

void GtkLoop::post_quit_request(int kind) {
  invoke_later([this, kind] { on_quit_request(kind); });
}

// Queued rather than called at once: a quit that arrives before the loop runs still ends it.
void GtkLoop::quit() {
  invoke_later([this] { g_main_loop_quit(loop_); });
}

void GtkLoop::run() {
  g_main_loop_run(loop_);
}

void GtkLoop::on_signal(WakeSignal signal) {
  if (auto& handler = handlers_[static_cast<std::size_t>(signal)]) handler();
}

void GtkLoop::on_quit_request(int kind) {
  if (decide_quit_ && decide_quit_(kind)) g_main_loop_quit(loop_);
}

}  // namespace tallyhawk
