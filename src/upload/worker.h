#pragma once
// The uploader worker: keeps the replay folder watched, uploads every replay content
// once, and holds and resumes uploads as the site answers.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "account/token_marks.h"
#include "common/clock.h"
#include "common/wake_signal.h"
#include "platform/folder_watch.h"
#include "shell/config.h"
#include "shell/log_repeats.h"
#include "upload/limit.h"
#include "upload/state.h"

namespace tallyhawk::upload {

struct WorkerEnv {
  Clock& clock;
  WakeSignals& signals;
  UploadLimit& limit;
  TokenMarks& marks;
  std::atomic<bool>& game_recording;
  std::function<void(const std::string& url)> open_in_browser;
  std::function<bool(const std::filesystem::path&)> is_held;
  std::function<std::expected<std::unique_ptr<platform::FolderWatch>, std::string>(
      const std::filesystem::path&, std::function<void(platform::WatchEvent)>)>
      watch_folder;
  // Without a settings window the way to sign in is `--sign-in` from a terminal; the log says so.
  bool headless = false;
  // Tests end the worker with this; the program never does.
  const std::atomic<bool>* stop = nullptr;
};

// The process-wide "the game is recording a match" flag.
std::atomic<bool>& game_recording();

// The environment of the real program.
WorkerEnv default_worker_env(WakeSignals& signals);

bool is_replay_file(const std::filesystem::path& path);
bool is_temp_rec(const std::filesystem::path& path);
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
std::filesystem::path pending_copy_path();
// The private snapshot that an upload sends, so that what goes up is exactly what was hashed.
std::filesystem::path upload_snapshot_path();

enum class AccountCheck { ok, rejected, no_profile, error };

class UploaderWorker {
 public:
  explicit UploaderWorker(WorkerEnv env);
  // Runs cycles until the stop flag (if any) is set.
  void run();

  // Reads the settings and the upload record afresh, as every cycle begins.
  void load_cycle_state();
  bool process_replay(const std::filesystem::path& path);
  void scan_folder();
  AccountCheck check_account();

 private:
  struct CopyRecord {
    std::filesystem::path path;
    std::string prefix;
    std::uintmax_t bytes = 0;
    std::string digest;  // of the copy's own bytes; it is deleted only once the site knows them
    // Offered and not done (temp.rec was reused, or left over from an earlier run): it no
    // longer follows temp.rec and goes up at the next event that offers everything owed again.
    bool owed = false;
  };
  struct WatchQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<platform::WatchEvent> items;
  };

  bool stopping() const { return env_.stop != nullptr && env_.stop->load(); }
  void run_cycle();
  // One pass of the loop; false when the loop must end.
  bool pass(WatchQueue& queue);
  void check_held_state(SteadyTime now);
  void check_copy_record();
  void adopt_leftover_copy();
  // Processes the copy; removes it when done, keeps it owed otherwise.
  void offer_copy();
  void offer_owed_copy();
  // A scan, a hold's end, a new token or folder: what was not done may be offered again.
  void offer_everything_again() { copy_not_done_.reset(); }
  void reset_watch_state();
  void copy_aside_if_due(SteadyTime now);
  void process_ready(SteadyTime now);
  void publish_recording();
  bool folder_changed();
  void worker_steps(SteadyTime now);
  std::string token() const { return snapshot_.api_token.value_or(""); }
  bool has_token() const { return snapshot_.connected(); }
  void remove_file(const std::filesystem::path& path);
  void status_changed() { env_.signals.post(WakeSignal::status); }

  WorkerEnv env_;
  Config snapshot_;
  UploadedState state_;
  // Per watcher run.
  std::filesystem::path temp_rec_;
  std::filesystem::path copy_path_;
  std::map<std::filesystem::path, SteadyTime> pending_;
  std::optional<CopyRecord> copy_;
  bool holding_ = false;
  std::optional<SteadyTime> copy_error_marker_;
  SteadyTime next_profile_check_{};
  // The digest of the copy last offered without being done; kept across cycles so that a
  // watcher retrying every 5 s does not offer it (and log it) every 5 s.
  std::optional<std::string> copy_not_done_;
  LogRepeats repeats_{env_.clock};
};

}  // namespace tallyhawk::upload
