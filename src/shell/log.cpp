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
  line += text::escape_controls(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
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
