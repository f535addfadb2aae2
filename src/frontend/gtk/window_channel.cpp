/*
 * Carries window frames over a non-blocking socket on the GLib main loop. Incoming bytes pass
 * through the frame reader to the frame callback; outgoing frames join one buffer that is written
 * at once as far as the socket takes it, and a writable watch finishes the rest. Reading and
 * writing share the ended flag, after which new frames are dropped.
 */
#include "frontend/gtk/window_channel.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tallyhawk {

WindowChannel::WindowChannel(int fd, std::function<void(bridge::WindowFrame&&)> on_frame,
                             std::function<void()> on_end)
    : fd_(fd), on_frame_(std::move(on_frame)), on_end_(std::move(on_end)) {
  g_unix_set_fd_nonblocking(fd_, TRUE, nullptr);
  in_source_ = g_unix_fd_add(
      fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer self) -> gboolean {
        auto* channel = static_cast<WindowChannel*>(self);
        channel->read_some();
        if (!channel->ended_) return G_SOURCE_CONTINUE;
        // Returning G_SOURCE_REMOVE destroys the source; a kept id would make the destructor
        // remove it a second time.
        channel->in_source_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
  // A frame handler may wait in a loop of its own for a later frame (a folder picker's answer).
  if (GSource* source = g_main_context_find_source_by_id(nullptr, in_source_)) g_source_set_can_recurse(source, TRUE);
}

WindowChannel::~WindowChannel() {
  if (in_source_ != 0) g_source_remove(in_source_);
  if (out_source_ != 0) g_source_remove(out_source_);
  if (fd_ >= 0) close(fd_);
}

void WindowChannel::read_some() {
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      reader_.feed(std::string_view(buffer, static_cast<size_t>(n)));
      // A callback may run the loop again and end the channel, so the flag is tested before each
      // frame.
      while (!ended_) {
        auto frame = reader_.next();
        if (!frame) break;
        on_frame_(std::move(*frame));
      }
      if (reader_.broken()) return end();
      if (ended_) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    return end();  // the other side closed its end, or the socket failed
  }
}

void WindowChannel::send(char kind, std::string_view payload) {
  if (ended_) return;
  out_ += bridge::encode_window_frame(kind, payload);
  write_some();
}

void WindowChannel::write_some() {
  while (!out_.empty()) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      // With 40 of 100 bytes accepted, the other 60 stay at the front for the next round.
      out_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (out_source_ == 0) {
        out_source_ = g_unix_fd_add(
            fd_, G_IO_OUT,
            [](gint, GIOCondition, gpointer self) -> gboolean {
              auto* channel = static_cast<WindowChannel*>(self);
              // Cleared before writing, so that write_some can add a new watch if the socket fills
              // up again.
              channel->out_source_ = 0;
              channel->write_some();
              return G_SOURCE_REMOVE;
            },
            this);
      }
      return;
    }
    out_.clear();
    return end();
  }
}

void WindowChannel::flush() {
  while (!out_.empty() && !ended_) {
    pollfd p{fd_, POLLOUT, 0};
    // Waits at most two seconds per round, then gives up with the rest unsent.
    if (poll(&p, 1, 2000) <= 0) return;
    write_some();
  }
}

void WindowChannel::end() {
  if (std::exchange(ended_, true)) return;
  if (on_end_) on_end_();
}

}  // namespace tallyhawk
