// Measurements behind the uploader's performance claims; run through tools/bench.sh.
//
//   tallyhawk-bench hash FILE            seconds and MB/s of hashing FILE
//   tallyhawk-bench scan DIR             a scan of DIR whose replays are all known already
//   tallyhawk-bench upload FILE BASE TOKEN   one upload; prints the peak resident memory

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "account/token_marks.h"
#include "shell/config.h"
#include "shell/paths.h"
#include "upload/limit.h"
#include "upload/replay_upload.h"
#include "upload/state.h"
#include "upload/worker.h"

namespace {
using namespace tallyhawk;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class NoSignals final : public WakeSignals {
 public:
  void post(WakeSignal) override {}
};

int bench_hash(const std::string& file) {
  const auto start = std::chrono::steady_clock::now();
  auto digest = upload::hash_file(file);
  const double s = seconds_since(start);
  if (!digest) {
    std::cerr << digest.error() << "\n";
    return 1;
  }
  const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::printf("hash %s  %.3f s  %.0f MB/s\n", digest->c_str(), s, mb / s);
  return 0;
}

int bench_scan(const std::string& dir) {
  // Record every replay first, as a previous run would have.
  const auto data = std::filesystem::temp_directory_path() / "tallyhawk-bench-data";
  std::filesystem::remove_all(data);
  ScopedDataDir scoped(data);
  upload::UploadedState state;
  const auto hashing_start = std::chrono::steady_clock::now();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    auto digest = upload::hash_file(entry.path());
    if (digest)
      state.by_hash[*digest] = upload::UploadedEntry{entry.path().filename().string(), 1, std::nullopt};
    ++files;
  }
  const double hashing = seconds_since(hashing_start);
  upload::add_uploaded_entry(state, std::string(64, '0'), {});
  Config c = Config::defaults();
  c.api_base_url = "http://127.0.0.1:9";  // never reached: everything is known
  c.api_token = "bench";
  c.playback_dir = dir;
  c.fresh_signin_applied = c.autostart_default_applied = true;
  (void)c.save();
  ManualClock clock;
  NoSignals signals;
  upload::UploadLimit limit(clock);
  TokenMarks marks;
  std::atomic<bool> recording{false};
  upload::WorkerEnv env{clock,
                        signals,
                        limit,
                        marks,
                        recording,
                        [](const std::string&) {},
                        [](const std::filesystem::path&) { return false; },
                        nullptr,
                        false,
                        nullptr};
  upload::UploaderWorker worker(env);
  const auto scan_start = std::chrono::steady_clock::now();
  worker.load_cycle_state();
  worker.scan_folder();
  const double scanning = seconds_since(scan_start);
  std::printf("files %zu  hashing alone %.3f s  scan of known replays %.3f s  ratio %.2f\n", files, hashing,
              scanning, scanning / hashing);
  std::filesystem::remove_all(data);
  return 0;
}

int bench_upload(const std::string& file, const std::string& base, const std::string& token) {
  const auto data = std::filesystem::temp_directory_path() / "tallyhawk-bench-upload";
  ScopedDataDir scoped(data);
  Config c = Config::defaults();
  c.api_base_url = base;
  c.api_token = token;
  ManualClock clock;
  const auto start = std::chrono::steady_clock::now();
  auto result = upload::upload_replay(c, file, clock);
  const double s = seconds_since(start);
  if (!result) {
    std::cerr << result.error().text << "\n";
    return 1;
  }
  std::printf("upload %.1f MB  %.3f s  peak resident memory %ld KiB\n",
              static_cast<double>(std::filesystem::file_size(file)) / 1e6, s, peak_rss_kib());
  std::filesystem::remove_all(data);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "hash") return bench_hash(args[1]);
  if (args.size() == 2 && args[0] == "scan") return bench_scan(args[1]);
  if (args.size() == 4 && args[0] == "upload") return bench_upload(args[1], args[2], args[3]);
  std::cerr << "usage: tallyhawk-bench hash FILE | scan DIR | upload FILE BASE_URL TOKEN\n";
  return 2;
}
