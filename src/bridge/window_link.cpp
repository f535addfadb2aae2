#include "bridge/window_link.h"

namespace tallyhawk::bridge {

std::string encode_window_frame(char kind, std::string_view payload) {
  std::string frame;
  frame.reserve(5 + payload.size());
  frame.push_back(kind);
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
  frame.append(payload);
  return frame;
}

std::optional<WindowFrame> WindowFrameReader::next() {
  if (broken_ || buffer_.size() - start_ < 5) return std::nullopt;
  std::uint32_t n = 0;
  for (int i = 1; i <= 4; ++i) n = (n << 8) | static_cast<unsigned char>(buffer_[start_ + i]);
  if (n > kMaxWindowFrame) {
    broken_ = true;
    return std::nullopt;
  }
  if (buffer_.size() - start_ - 5 < n) return std::nullopt;
  WindowFrame frame{buffer_[start_], buffer_.substr(start_ + 5, n)};
  start_ += 5 + n;
  // Consumed bytes go once they are the larger part, so a long run of small frames stays cheap.
  if (start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return frame;
}

}  // namespace tallyhawk::bridge
