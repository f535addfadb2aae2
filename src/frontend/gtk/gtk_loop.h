#pragma once
// The user-interface loop on GLib's main context: signals posted from any thread become idle
// callbacks, so their handlers run on the thread that runs GTK.

#include <glib.h>

#include <array>

#include "app/ui_loop.h"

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
  void on_signal(WakeSignal signal);
  void on_quit_request(int kind);

  GMainLoop* loop_;
  std::array<Handler, kWakeSignalCount> handlers_;
  std::function<bool(int)> decide_quit_;
};

}  // namespace tallyhawk
