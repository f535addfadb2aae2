#pragma once
// The wire between the program and the process that shows its main window. The window (and the
// web engine behind it) lives in a process of its own so that a web engine that fails, however
// early, ends only that process, and so that closing the window gives all of its memory back.
//
// A frame is one byte of kind, four bytes of length (most significant first) and the payload.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhawk::bridge {

namespace window_frame {
// From the program to the window's process.
inline constexpr char kScript = 'S';       // run this in the page
inline constexpr char kBringForward = 'F'; // show, restore and focus the window
inline constexpr char kPickFolder = 'P';   // title, a NUL, the folder to start in (may be empty)
// From the window's process to the program.
inline constexpr char kOpened = 'O';       // the window is on screen
inline constexpr char kMessage = 'M';      // what the page posted
inline constexpr char kLeave = 'L';        // an address the page may not open itself
inline constexpr char kLoaded = 'R';       // the page has loaded
inline constexpr char kClosed = 'C';       // the player closed the window
inline constexpr char kBroken = 'B';       // the view cannot show the page: why
inline constexpr char kLog = 'G';          // a line for the program's log
inline constexpr char kPicked = 'K';       // the folder chosen; empty when none was
}  // namespace window_frame

// A frame no larger than this; a longer one means the other side is not the program.
inline constexpr std::uint32_t kMaxWindowFrame = 64u << 20;

std::string encode_window_frame(char kind, std::string_view payload);

struct WindowFrame {
  char kind = 0;
  std::string payload;
};

// Collects bytes as they arrive and hands out whole frames.
class WindowFrameReader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame, or nothing until more bytes arrive (or for good once broken()).
  std::optional<WindowFrame> next();
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace tallyhawk::bridge
