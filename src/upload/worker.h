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
#include <set>
#include <string>

#include "account/token_marks.h"
#include "common/clock.h"
#include "common/wake_signal.h"
#include "platform/folder_watch.h"
#include "shell/config.h"
#include "shell/log_repeats.h"
#include "upload/copy_store.h"
#include "upload/limit.h"
#include "upload/replay_upload.h"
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
// Set while the data directory takes no writes (full, read-only): uploads go on, but finished
// matches cannot be kept aside and what went up is not remembered across a restart.
std::atomic<bool>& data_dir_unwritable();

// The environment of the real program.
WorkerEnv default_worker_env(WakeSignals& signals);

bool is_replay_file(const std::filesystem::path& path);
bool is_temp_rec(const std::filesystem::path& path);
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// Where finished matches are kept aside from temp.rec until the site has them.
std::filesystem::path pending_copies_dir();

enum class AccountCheck { ok, rejected, no_profile, error };

class UploaderWorker {
 public:
  explicit UploaderWorker(WorkerEnv env, CopyLimits copy_limits = {});
  // Runs cycles until the stop flag (if any) is set.
  void run();

  // Reads the settings and the upload record afresh, as every cycle begins.
  void load_cycle_state();
  bool process_replay(const std::filesystem::path& path);
  void scan_folder();
  AccountCheck check_account();

 private:
  // The copy taken of the current temp.rec, followed until temp.rec is done, reused or changed.
  struct CopyRecord {
    std::string digest;
    std::uintmax_t bytes = 0;
    std::string prefix;
    std::filesystem::file_time_type modified{};  // temp.rec's, when the copy was taken
    bool kept = false;  // false: nothing was kept (the content is known, or the limits are reached)
  };
  struct WatchQueue {
    std::mutex mutex;
    std::condition_variable cv;
    // Each event with the moment it was delivered: the worker may be busy for a while, and a
    // quiet period counts from the change, not from when the worker got to it.
    std::deque<std::pair<SteadyTime, platform::WatchEvent>> items;
  };
  // changed: the file no longer held what was hashed; nothing is recorded and it is seen again.
  enum class Outcome { done, held, failed, refused, changed };
  struct Retry {
    int failures = 0;
    std::optional<SteadyTime> due;
  };

  bool stopping() const { return env_.stop != nullptr && env_.stop->load(); }
  void run_cycle();
  // One pass of the loop; false when the loop must end.
  bool pass();
  // While an upload runs (up to many minutes against a site that fails or stalls), what is
  // cheap and local goes on: events are taken, the game's hold on temp.rec is followed and a
  // finished match is copied aside before the next one can overwrite it.
  void watch_pass(const std::function<bool()>& wake);
  void take_event(const std::function<bool()>& wake);
  void check_held_state(SteadyTime now);
  void check_copy_record(SteadyTime now);
  void copy_aside_if_due(SteadyTime now);
  // Copies temp.rec aside now (to the disk, or to memory when the disk takes nothing).
  void take_copy(SteadyTime pending_time);
  void write_memory_copies(SteadyTime now);
  void process_ready(SteadyTime now);
  void scan_folder_once();
  void queue_temp_rec(const std::filesystem::path& path, std::filesystem::file_time_type modified);
  void offer_kept_copies();
  void retry_failed(SteadyTime now);
  void schedule_retry(const std::filesystem::path& path);
  // A copy whose content the site has goes once the record saying so is on the disk.
  void forget_copy(const std::string& digest);
  // Removes the copy whatever the record says (a prefix of a match, a content the site refuses).
  void drop_copy(const std::string& digest);
  // Runs `job` (a request to the site) on a thread of its own while the worker goes on with
  // what is local: events, the game's hold on temp.rec, copies of finished matches.
  void run_while_watching(const std::function<void()>& job);
  bool uploads_held() const;
  Outcome handle_replay(const std::filesystem::path& path, const std::filesystem::path& shown_as);
  std::expected<ReplayUploadResponse, UploadError> upload_while_watching(const UploadSource& source);
  void reset_watch_state();
  void publish_recording();
  void set_data_dir_trouble();
  // Puts what the record gained on the disk; with `fold`, state.json is rewritten as well. True
  // when everything is on the disk; a failure is retried by the next call and on a timer.
  bool save_record(bool fold, bool durable = false);
  bool folder_changed();
  void worker_steps(SteadyTime now);
  std::string token() const { return snapshot_.api_token.value_or(""); }
  bool has_token() const { return snapshot_.connected(); }
  void remove_file(const std::filesystem::path& path);
  // Why a name in the replay folder must never go to the site: a link that leads out of the
  // folder, or a file of the program's own data directory. Nothing when it may.
  std::optional<std::string> not_a_replay_of_the_folder(const std::filesystem::path& path) const;
  void status_changed() { env_.signals.post(WakeSignal::status); }

  WorkerEnv env_;
  CopyLimits copy_limits_;
  Config snapshot_;
  UploadRecord record_;
  // After a save that failed, the next one is tried no sooner than this (a full disk).
  std::optional<SteadyTime> record_retry_;
  bool record_trouble_ = false;
  bool copy_trouble_ = false;
  CopyStore copies_{pending_copies_dir(), copy_limits_};
  SteadyTime next_memory_write_{};
  // The token whose account check had an answer, and when a check was last tried: a cycle that
  // starts again every 5 s (a replay folder that does not exist yet) must not ask each time.
  std::optional<std::string> checked_token_;
  std::optional<SteadyTime> last_account_check_;
  bool first_cycle_ = true;
  // Names already refused (logged once each).
  std::set<std::filesystem::path> refused_files_;
  // Per watcher run.
  WatchQueue* queue_ = nullptr;
  bool watch_closed_ = false;
  bool rescan_ = false;
  std::filesystem::path temp_rec_;
  std::filesystem::path folder_target_;
  std::filesystem::path data_target_;
  std::map<std::filesystem::path, SteadyTime> pending_;
  std::optional<CopyRecord> copy_;
  bool holding_ = false;
  std::optional<SteadyTime> copy_error_marker_;
  SteadyTime next_profile_check_{};
  // Kept copies that temp.rec no longer follows wait to be offered until this is set: by a
  // scan (a hold's end, a new token, the start), a reuse of temp.rec, or a retry coming due.
  bool offer_copies_ = false;
  // A copy whose content the site has waits for the record to reach the disk.
  bool copies_wait_for_record_ = false;
  // Replays whose upload failed on the site's or the network's side, offered again after a
  // growing delay while the program runs.
  std::map<std::filesystem::path, Retry> retries_;
  LogRepeats repeats_{env_.clock};
};

}  // namespace tallyhawk::upload
