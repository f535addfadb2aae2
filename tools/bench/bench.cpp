// Measurements behind the uploader's performance claims; run through tools/bench.sh.
//
//   tallyhawk-bench hash FILE            seconds and MB/s of hashing FILE
//   tallyhawk-bench scan DIR             a scan of DIR whose replays are all known already
//   tallyhawk-bench upload FILE BASE TOKEN   one upload; prints the peak resident memory (also when
//                                            it fails, e.g. on an answer too large to keep)
//   tallyhawk-bench record N             saves of an upload record of N entries
//   tallyhawk-bench backlog DIR BASE TOKEN [N]   the worker's scan uploading every replay in DIR,
//                                                with N replays recorded before

#include <sys/resource.h>

#include <algorithm>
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

// Read from the steady clock, so a change of the system's wall clock during a run cannot shift a
// result.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// This is the highest figure of the whole process so far and never falls, so it describes one
// upload only because main runs a single command per process.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The worker's environment requires a receiver for wake-up signals; no interface loop waits for
// them here, so they are dropped.
class NoSignals final : public WakeSignals {
 public:
  void post(WakeSignal) override {}
};

int bench_hash(const std::string& file) {
  const auto start = std::chrono::steady_clock::now();
  auto digest = upload::hash_file(file);
  // The clock is read before the error check and the file size lookup, so the hashing alone is
  // timed.
  const double s = seconds_since(start);
  if (!digest) {
    std::cerr << digest.error() << "\n";
    return 1;
  }
  // Megabytes are decimal here: a file of 250,000,000 bytes hashed in 0.5 s is printed as 500
  // MB/s.
  const double mb = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  std::printf("hash %s  %.3f s  %.0f MB/s\n", digest->c_str(), s, mb / s);
  return 0;
}

// One scan of `dir` by the uploader worker, as the program's first pass would make it; seconds.
double scan_once(const std::string& dir, const std::string& base, const std::string& token, Clock& clock) {
  Config c = Config::defaults();
  c.api_base_url = base;
  c.api_token = token;
  c.playback_dir = dir;
  c.fresh_signin_applied = c.autostart_default_applied = true;
  (void)c.save();
  // Locals are destroyed in reverse order, so everything env is built from outlives the worker
  // declared after it.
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
  // Saving the configuration and building the worker stay outside the measured span;
  // load_cycle_state is inside it and has to run before the scan.
  const auto start = std::chrono::steady_clock::now();
  worker.load_cycle_state();
  worker.scan_folder();
  return seconds_since(start);
}

// Times the hashing of the files by itself and then a whole scan over the same files, so the ratio
// shows what the scan costs beyond hashing: 2.0 s of hashing and a scan of 2.2 s give 1.10.
int bench_scan(const std::string& dir) {
  // Record every replay first, as a previous run would have.
  const auto data = std::filesystem::temp_directory_path() / "tallyhawk-bench-data";
  // What an interrupted run left behind would otherwise be counted as already recorded.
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
  // The loop filled the state in memory only. This call inserts one more entry and saves the whole
  // record, which has to be on disk before the worker loads it.
  upload::add_uploaded_entry(state, std::string(64, '0'), {});
  ManualClock clock;
  // The site is never reached: everything is known.
  const double scanning = scan_once(dir, "http://127.0.0.1:9", "bench", clock);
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
  // The joined failure text is a temporary that lives until the end of this full expression, so
  // its c_str() is valid during the call; keeping that pointer in a variable first would leave it
  // dangling.
  std::printf("upload %.1f MB  %.3f s  peak resident memory %ld KiB  %s\n",
              static_cast<double>(std::filesystem::file_size(file)) / 1e6, s, peak_rss_kib(),
              result ? "uploaded" : ("failed: " + result.error().text).c_str());
  std::filesystem::remove_all(data);
  return result ? 0 : 1;
}

// Makes a distinct key of 64 hex digits for each index: 16 digits of the multiplied index, so that
// neighbours do not sort side by side, then 48 of the plain index, which keeps keys unique. Index
// 1 gives 000000009e3779b1, then 47 zeros and a 1. The buffer's 65th byte holds the terminator.
std::string digest_of(std::size_t i) {
  char text[65];
  std::snprintf(text, sizeof text, "%016zx%048zx", i * 2654435761u, i);
  return text;
}

// Takes a copy, so the caller's samples keep their order. Seven samples give the one at index 3
// and 101 the one at index 50; an even count gives the upper of the middle two. The list must not
// be empty.
double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v[v.size() / 2];
}

int bench_record(std::size_t entries) {
  const auto data = std::filesystem::temp_directory_path() / "tallyhawk-bench-record";
  std::filesystem::remove_all(data);
  ScopedDataDir scoped(data);
  upload::UploadedState state;
  for (std::size_t i = 0; i < entries; ++i) {
    // The last member is left empty for indexes 0, 3, 6 and so on, so entries with and without it
    // are both part of the measured text.
    state.by_hash[digest_of(i)] = upload::UploadedEntry{
        "2026-12-14 " + std::to_string(i) + " Fallen City 1v1.rec", 1000000 + i,
        i % 3 == 0 ? std::nullopt : std::optional<std::uint64_t>(500000 + i)};
  }
  std::vector<double> text_ms, save_ms, load_ms;
  for (int round = 0; round < 7; ++round) {
    auto start = std::chrono::steady_clock::now();
    // Serializing to memory is timed apart from the save, which shows how much of a save is
    // formatting and how much is disk work.
    const auto text = upload::serialize_uploaded_state(state);
    text_ms.push_back(seconds_since(start) * 1000);
    // One more upload answered: the insert and the whole save (temporary file, flush, rename).
    start = std::chrono::steady_clock::now();
    // Keys continue after the prepared ones, so each round really inserts: with 1000 entries the
    // seven rounds use indexes 1000 to 1006.
    upload::add_uploaded_entry(state, digest_of(entries + static_cast<std::size_t>(round)),
                               upload::UploadedEntry{"new.rec", 1, 2});
    save_ms.push_back(seconds_since(start) * 1000);
    start = std::chrono::steady_clock::now();
    const auto loaded = upload::load_uploaded_state();
    load_ms.push_back(seconds_since(start) * 1000);
    // The count read back shows that the save reached the disk; without this check a failed save
    // would pass as a fast one.
    if (loaded.by_hash.size() != state.by_hash.size()) {
      std::cerr << "the record did not read back\n";
      return 1;
    }
  }
  // What the worker pays per answer: one line appended to the journal.
  upload::UploadRecord record;
  record.load();
  std::vector<double> append_ms;
  for (int round = 0; round < 101; ++round) {
    const auto start = std::chrono::steady_clock::now();
    // The offset of 100 skips the indexes used by the seven rounds above, so none of these 101
    // adds meets a key that is already present.
    record.add(digest_of(entries + 100 + static_cast<std::size_t>(round)), upload::UploadedEntry{"new.rec", 1, 2});
    if (!record.save(false)) {
      std::cerr << "the journal could not be written\n";
      return 1;
    }
    append_ms.push_back(seconds_since(start) * 1000);
  }
  std::printf("record of %zu entries (%ju bytes): save %.1f ms (median of 7, slowest %.1f), of which the text %.1f ms; "
              "load %.1f ms; one answer added to the journal %.3f ms (median of 101)\n",
              entries, static_cast<std::uintmax_t>(std::filesystem::file_size(upload::state_path())),
              median(save_ms), *std::ranges::max_element(save_ms), median(text_ms), median(load_ms), median(append_ms));
  std::filesystem::remove_all(data);
  return 0;
}

int bench_backlog(const std::string& dir, const std::string& base, const std::string& token, std::size_t prior) {
  const auto data = std::filesystem::temp_directory_path() / "tallyhawk-bench-backlog";
  std::filesystem::remove_all(data);
  ScopedDataDir scoped(data);
  // A player with a long history: what the record already holds must not slow the backlog down.
  upload::UploadedState earlier;
  for (std::size_t i = 0; i < prior; ++i)
    earlier.by_hash[digest_of(i)] = upload::UploadedEntry{"2026-12-14 " + std::to_string(i) + " Fallen City 1v1.rec",
                                                          1000000 + i, 500000 + i};
  // With no earlier entries nothing is written, and the worker starts from an empty data
  // directory.
  if (prior > 0 && !upload::save_uploaded_state(earlier)) return 1;
  SystemClock clock;
  const double s = scan_once(dir, base, token, clock);
  // The result is read from disk rather than from the worker, so only replays whose record was
  // really stored count: 1025 entries after a start with 1000 are reported as 25.
  upload::UploadRecord record_on_disk;
  record_on_disk.load();
  const auto& record = record_on_disk.state();
  std::printf("backlog: %zu replays recorded in %.1f s (%zu recorded before)\n", record.by_hash.size() - prior, s,
              prior);
  std::filesystem::remove_all(data);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is dropped but the command word stays, so each size checked below is the
  // number of operands plus one.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "hash") return bench_hash(args[1]);
  if (args.size() == 2 && args[0] == "scan") return bench_scan(args[1]);
  if (args.size() == 4 && args[0] == "upload") return bench_upload(args[1], args[2], args[3]);
  if (args.size() == 2 && args[0] == "record") return bench_record(std::stoul(args[1]));
  if ((args.size() == 4 || args.size() == 5) && args[0] == "backlog")
    return bench_backlog(args[1], args[2], args[3], args.size() == 5 ? std::stoul(args[4]) : 0);
  std::cerr << "usage: tallyhawk-bench hash FILE | scan DIR | upload FILE BASE_URL TOKEN | record N |"
               " backlog DIR BASE_URL TOKEN [RECORDED]\n";
  // Status 2 marks a wrong call, apart from the 1 that the commands return when a measurement
  // fails.
  return 2;
}
