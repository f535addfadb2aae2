#pragma once
// One end of the socket between the program and its main window's process, on the GLib loop:
// frames in as they arrive, frames out without ever blocking the loop.

#include <glib.h>

#include <functional>
#include <string>
#include <string_view>

#include "bridge/window_link.h"

namespace tallyhawk {

class WindowChannel {
 public:
  // Takes the socket. `on_end` runs once, when the other side has gone (or sent garbage); it
  // must not destroy the channel there and then.
  WindowChannel(int fd, std::function<void(bridge::WindowFrame&&)> on_frame, std::function<void()> on_end);
  ~WindowChannel();
  WindowChannel(const WindowChannel&) = delete;
  WindowChannel& operator=(const WindowChannel&) = delete;

  void send(char kind, std::string_view payload = {});
  // Waits until what was sent has left (before the process ends).
  void flush();
  bool ended() const { return ended_; }

 private:
  void read_some();
  void write_some();
  void end();

  int fd_ = -1;
  guint in_source_ = 0;
  guint out_source_ = 0;
  std::string out_;
  bridge::WindowFrameReader reader_;
  bool ended_ = false;
  std::function<void(bridge::WindowFrame&&)> on_frame_;
  std::function<void()> on_end_;
};

}  // namespace tallyhawk
