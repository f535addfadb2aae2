#pragma once
// The user-interface loop on GLib's main context. Posted signals wait in a queue of their own,
// and an idle callback on the GTK thread drains it, so their handlers run where GTK runs.

#include <glib.h>

#include <deque>
#include <mutex>

#include "app/ui_loop.h"
#include "frontend/loop_events.h"

namespace tallyhawk {

class GtkLoop final : public UiLoop {
 public:
  GtkLoop();
  ~GtkLoop() override;
  GtkLoop(const GtkLoop&) = delete;
  GtkLoop& operator=(const GtkLoop&) = delete;

  void post(WakeSignal signal) override;
  void set_handler(WakeSignal signal, Handler handler) override;
  void set_quit_request_handler(std::function<bool(int kind)> decide) override;
  void post_quit_request(int kind) override;
  void quit() override;
  void run() override;

 private:
  void push(LoopEvents::Event e);
  void drain();

  GMainLoop* loop_;
  std::mutex mutex_;
  std::deque<LoopEvents::Event> events_;
  bool drain_scheduled_ = false;
  LoopEvents dispatch_;
};

}  // namespace tallyhawk
