#include "shell/log.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "common/text.h"
#include "platform/files.h"
#include "shell/paths.h"

namespace tallyhawk {

namespace {
std::mutex& log_mutex() {
  // Never destroyed: threads may still log while the process ends.
  static auto* m = new std::mutex;
  return *m;
}
std::atomic<const Clock*> log_clock{nullptr};

std::filesystem::path log_path() {
  return data_dir() / "uploader.log";
}

// A message is cut here: texts that come from the site (an error message, a version) could
// otherwise write megabytes a line.
std::string bounded(std::string_view message) {
  const auto kept = text::cut_at_character(message, kLogMessageBytes);
  if (kept.size() == message.size()) return std::string(message);
  return std::string(kept) + " [cut: " + std::to_string(message.size() - kept.size()) + " more bytes]";
}

// The running program keeps the log bounded: past its size the file becomes the one older log
// (replacing the one before) and a new file begins.
void rotate_if_full() {
  std::error_code ec;
  const auto size = std::filesystem::file_size(log_path(), ec);
  if (ec || size < kLogFileBytes) return;
  auto older = log_path();
  older += ".1";
  (void)platform::replace_file(log_path(), older, false);
}
}  // namespace

void set_log_clock(const Clock* clock) {
  log_clock.store(clock);
}

void log_line(std::string_view message) {
  std::lock_guard g(log_mutex());
  const Clock* clock = log_clock.load();
  const auto now = clock != nullptr ? clock->wall_now() : std::chrono::system_clock::now();
  std::string line = "[" + std::to_string(unix_seconds(now)) + "] ";
  // Messages carry text from the site, the page and file names: escaped here, nothing can forge a
  // line of its own or reach the terminal of whoever follows the log.
  line += text::escape_controls(bounded(message));
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  rotate_if_full();
  (void)platform::append_private_file(log_path(), line);
}

std::string read_log_tail() {
  std::lock_guard g(log_mutex());
  std::ifstream in(log_path(), std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const auto size = static_cast<long long>(in.tellg());
  if (size < 0) return {};
  const long long keep = std::min<long long>(size, static_cast<long long>(kLogTailBytes));
  in.seekg(size - keep);
  std::string bytes(static_cast<size_t>(keep), '\0');
  in.read(bytes.data(), keep);
  if (in.gcount() != keep) return {};
  std::string decoded = text::sanitize_utf8(bytes);
  if (size > static_cast<long long>(kLogTailBytes)) {
    if (const auto nl = decoded.find('\n'); nl != std::string::npos) decoded.erase(0, nl + 1);
  }
  return decoded;
}

}  // namespace tallyhawk
