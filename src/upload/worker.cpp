#include "upload/worker.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/browser.h"
#include "platform/file_hold.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "shell/log.h"
#include "shell/package.h"
#include "shell/paths.h"
#include "site/site_client.h"
#include "upload/activity.h"
#include "upload/backlog.h"
#include "upload/folder_poll.h"
#include "upload/replay_upload.h"

namespace tallyhawk::upload {

namespace {
using std::chrono::seconds;
constexpr seconds kQuiet{3};
constexpr seconds kTempRecQuiet{10};
constexpr seconds kCopyAfter{5};
constexpr seconds kRestartDelay{5};
constexpr std::chrono::milliseconds kRestartStep{250};
constexpr seconds kProfileRecheck{120};
constexpr std::chrono::milliseconds kPassWait{1000};
constexpr std::size_t kPrefixBytes = 4096;
// A record or a copy that could not be written (a full disk) is tried again this often.
constexpr seconds kWriteRetry{10};

long long whole_seconds_between(SteadyTime from, SteadyTime to) {
  return std::chrono::duration_cast<seconds>(to - from).count();
}

bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

std::optional<std::string> read_prefix(const std::filesystem::path& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::string display_name(const std::filesystem::path& path) {
  return text::sanitize_utf8(path.filename().string());
}
}  // namespace

std::atomic<bool>& game_recording() {
  static std::atomic<bool> recording{false};
  return recording;
}

std::atomic<bool>& data_dir_unwritable() {
  static std::atomic<bool> unwritable{false};
  return unwritable;
}

WorkerEnv default_worker_env(WakeSignals& signals) {
  return WorkerEnv{
      .clock = system_clock(),
      .signals = signals,
      .limit = upload_limit(),
      .marks = token_marks(),
      .game_recording = game_recording(),
      .open_in_browser = [](const std::string& url) { (void)platform::open_in_browser(url); },
      .is_held = [](const std::filesystem::path& p) { return platform::is_held_by_writer(p); },
      .watch_folder =
          [](const std::filesystem::path& folder, std::function<void(platform::WatchEvent)> deliver) {
            return platform::watch_folder(folder, std::move(deliver));
          },
      .headless = false,
      .stop = nullptr,
  };
}

bool is_replay_file(const std::filesystem::path& path) {
  const auto ext = path.extension().string();
  return text::iequals_ascii(ext, ".rec");
}

bool is_temp_rec(const std::filesystem::path& path) {
  return text::iequals_ascii(path.filename().string(), "temp.rec");
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : p)
      if (!part.empty()) out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

std::filesystem::path pending_copies_dir() { return data_dir() / "pending"; }

UploaderWorker::UploaderWorker(WorkerEnv env, CopyLimits copy_limits)
    : env_(std::move(env)), copy_limits_(copy_limits) {}

void UploaderWorker::run() {
  // Earlier versions sent a private snapshot from here; one left by a kill is only a copy.
  std::error_code ec;
  std::filesystem::remove(data_dir() / "uploading.rec", ec);
  while (!stopping()) {
    run_cycle();
    if (stopping()) return;
    // The same folder is tried again after a while; one the player has just chosen is watched at once.
    const auto again = env_.clock.now() + kRestartDelay;
    while (!stopping() && env_.clock.now() < again) {
      const auto settings = Config::try_load();
      if (settings && !same_folder(settings->playback_dir, snapshot_.playback_dir)) break;
      env_.clock.sleep_for(kRestartStep);
    }
  }
}

void UploaderWorker::load_cycle_state() {
  snapshot_ = Config::load();
  // What could not be written yet stays: reading the disk again must not forget it.
  record_.load();
}

void UploaderWorker::reset_watch_state() {
  pending_.clear();
  copy_.reset();
  holding_ = false;
  copy_error_marker_.reset();
  watch_closed_ = false;
  rescan_ = false;
}

void UploaderWorker::run_cycle() {
  load_cycle_state();
  const auto folder = snapshot_.playback_dir;
  temp_rec_ = folder / "temp.rec";
  {
    std::error_code ec;
    folder_target_ = std::filesystem::canonical(folder, ec);
    if (ec) folder_target_.clear();
    data_target_ = std::filesystem::canonical(data_dir(), ec);
    if (ec) data_target_.clear();
  }
  reset_watch_state();

  // Watching starts before the first scan: a match that ends while the scan is busy (uploads
  // with retries can take minutes) waits in the queue instead of being missed.
  auto queue = std::make_shared<WatchQueue>();
  auto deliver = [queue, &clock = env_.clock](platform::WatchEvent e) {
    const auto at = clock.now();
    {
      std::lock_guard g(queue->mutex);
      queue->items.emplace_back(at, std::move(e));
    }
    queue->cv.notify_all();
  };
  auto watch = env_.watch_folder(folder, deliver);
  if (std::error_code ec; !watch && std::filesystem::is_directory(folder, ec)) {
    // The folder is there but the system gives no watch (inotify instances are a per-user
    // limit that other programs use up). Retrying the whole cycle every 5 s would read and
    // hash the whole folder each time; a listing every few seconds costs next to nothing.
    repeats_.log("watch fallback", "cannot watch " + folder.string() + " for changes (" + watch.error() +
                                       ") - looking at the folder every " +
                                       std::to_string(kPollInterval.count() / 1000) + " s instead");
    watch = poll_folder(folder, deliver, env_.clock);
  } else if (watch) {
    repeats_.end("watch fallback");
  }
  queue_ = queue.get();

  for (const auto& problem : copies_.adopt_leftovers()) log_line(problem);
  if (std::error_code ec; std::filesystem::exists(temp_rec_, ec)) {
    const auto modified = std::filesystem::last_write_time(temp_rec_, ec);
    if (!ec) queue_temp_rec(temp_rec_, modified);
  }
  if (has_token()) {
    repeats_.end("no token");
    const auto now = env_.clock.now();
    if (checked_token_ != token() && (!last_account_check_ || now - *last_account_check_ >= kProfileRecheck))
      check_account();
    // Later cycles (a folder that came back, a new folder) find this run's own copies there.
    const auto kept = std::exchange(first_cycle_, false) ? copies_.list().size() : 0;
    if (kept == 1)
      log_line("found a temp.rec copy left over from the last run - uploading it");
    else if (kept > 1)
      log_line("found " + std::to_string(kept) + " temp.rec copies left over from the last run - uploading them");
    scan_folder();
  } else {
    repeats_.log("no token",
                 env_.headless
                     ? "no API token configured yet - run \"tallyhawk-uploader --sign-in\" to sign in"
                     : "no API token configured yet - use \"Connect\" in Settings to sign in");
  }

  save_record(true);
  if (!watch) {
    repeats_.log("watcher", "watcher stopped (" + watch.error() + "), retrying in 5s");
    reset_watch_state();
    queue_ = nullptr;
    return;
  }
  repeats_.end("watcher");
  log_line("watching " + folder.string());
  next_profile_check_ = env_.clock.now() + kProfileRecheck;

  while (!stopping() && pass()) {
  }
  save_record(true);
  watch->reset();
  reset_watch_state();
  queue_ = nullptr;
}

void UploaderWorker::take_event(const std::function<bool()>& wake) {
  std::optional<std::pair<SteadyTime, platform::WatchEvent>> taken;
  {
    std::unique_lock lock(queue_->mutex);
    if (env_.clock.wait_for(queue_->cv, lock, kPassWait, [&] { return !queue_->items.empty() || wake(); }) &&
        !queue_->items.empty()) {
      taken = std::move(queue_->items.front());
      queue_->items.pop_front();
    }
  }
  if (!taken) return;
  const auto& [at, event] = *taken;
  const auto* item = &event;
  switch (item->kind) {
    case platform::WatchEvent::Kind::change: {
      for (const auto& p : item->paths)
        if (is_replay_file(p)) {
          auto& since = pending_[p];
          since = std::max(since, at);
        }
      break;
    }
    case platform::WatchEvent::Kind::error:
      log_line("watch error: " + item->error);
      if (item->missed_changes) rescan_ = true;
      break;
    case platform::WatchEvent::Kind::closed:
      watch_closed_ = true;
      break;
  }
}

void UploaderWorker::watch_pass(const std::function<bool()>& wake) {
  take_event(wake);
  const auto now = env_.clock.now();
  check_held_state(now);
  check_copy_record(now);
  if (!copy_) copy_aside_if_due(now);
  publish_recording();
}

bool UploaderWorker::pass() {
  take_event([] { return false; });
  if (watch_closed_) return false;
  const auto now = env_.clock.now();
  check_held_state(now);
  check_copy_record(now);
  if (!copy_) copy_aside_if_due(now);
  process_ready(now);
  retry_failed(env_.clock.now());
  write_memory_copies(env_.clock.now());
  if (offer_copies_) offer_kept_copies();
  publish_recording();
  if (folder_changed()) return false;
  worker_steps(env_.clock.now());
  if (rescan_ && !watch_closed_) {
    rescan_ = false;
    log_line("changes in the replay folder were missed - looking through the whole folder");
    scan_folder();
  }
  save_record(true);
  return !watch_closed_;
}

void UploaderWorker::write_memory_copies(SteadyTime now) {
  if (copies_.memory_count() == 0 || now < next_memory_write_) return;
  next_memory_write_ = now + kWriteRetry;
  const auto held = copies_.memory_count();
  if (!copies_.write_memory_copies()) return;
  log_line("the data directory takes writes again - " +
           (held == 1 ? std::string("the match held in memory is") : std::to_string(held) + " matches held in memory are") +
           " kept in " + copies_.dir().string());
  copy_trouble_ = false;
  set_data_dir_trouble();
}

void UploaderWorker::check_held_state(SteadyTime now) {
  const bool held = env_.is_held(temp_rec_);
  if (holding_ && !held) {
    holding_ = false;
    if (file_exists(temp_rec_) && !pending_.contains(temp_rec_)) {
      log_line("the game has let go of temp.rec - queueing it for upload");
      pending_[temp_rec_] = now;
    }
  } else if (!holding_ && held) {
    log_line("the game is holding temp.rec - it goes up once the game lets go");
    holding_ = true;
  }
}

void UploaderWorker::check_copy_record(SteadyTime now) {
  if (!copy_) return;
  if (!file_exists(temp_rec_)) {
    // Deleted, or the whole folder gone for a moment (renamed away and back, a drive unmounted):
    // either way the copy may be the only place left of a finished match, so it goes up.
    CopyRecord record = std::move(*copy_);
    copy_.reset();
    if (!record.kept) return;
    if (record_.knows(record.digest)) {
      forget_copy(record.digest);
      return;
    }
    log_line("temp.rec is gone - uploading the copy taken beforehand");
    offer_copies_ = true;
    return;
  }
  std::error_code size_ec, time_ec;
  const auto size = std::filesystem::file_size(temp_rec_, size_ec);
  const auto modified = std::filesystem::last_write_time(temp_rec_, time_ec);
  bool reused = !size_ec && size < copy_->bytes;
  if (!reused) {
    if (auto prefix = read_prefix(temp_rec_, copy_->prefix.size()); prefix && *prefix != copy_->prefix)
      reused = true;
  }
  if (reused) {
    // Another match: the copy holds a finished match that is nowhere else now.
    CopyRecord record = std::move(*copy_);
    copy_.reset();
    if (!record.kept) return;
    log_line("temp.rec was reused by another match - uploading the copy taken beforehand");
    offer_copies_ = true;
    return;
  }
  // The same match written further after the copy was taken: the copy is only its beginning
  // and must never go up as a replay of its own. A new copy follows once temp.rec is quiet.
  if ((!size_ec && size > copy_->bytes) || (!time_ec && modified != copy_->modified)) {
    if (copy_->kept) drop_copy(copy_->digest);
    copy_.reset();
    if (!pending_.contains(temp_rec_)) pending_[temp_rec_] = now;
  }
}

void UploaderWorker::copy_aside_if_due(SteadyTime now) {
  const auto it = pending_.find(temp_rec_);
  if (it == pending_.end() || whole_seconds_between(it->second, now) < kCopyAfter.count() ||
      !file_exists(temp_rec_))
    return;
  take_copy(it->second);
}

void UploaderWorker::take_copy(SteadyTime pending_time) {
  std::error_code ec;
  const auto modified = std::filesystem::last_write_time(temp_rec_, ec);
  std::string error;
  bool held = false;
  if (env_.is_held(temp_rec_)) {
    // A writer still has it open: the copy would catch a replay in the middle of being written.
    held = true;
    error = "temp.rec is still open for writing by another program";
  } else if (auto digest = hash_file(temp_rec_); !digest) {
    error = digest.error();
  } else if (const bool kept = copies_.has(*digest); kept || record_.knows(*digest)) {
    // Nothing to keep: a copy of it waits already, or the site has it.
    std::error_code size_ec;
    const auto bytes = std::filesystem::file_size(temp_rec_, size_ec);
    copy_ = CopyRecord{*digest, size_ec ? 0 : bytes, read_prefix(temp_rec_, kPrefixBytes).value_or(""), modified,
                       kept};
    copy_error_marker_.reset();
    return;
  } else {
    std::error_code size_ec;
    const auto bytes = std::filesystem::file_size(temp_rec_, size_ec);
    if (const auto over = copies_.over_limits(size_ec ? 0 : bytes); !over.empty()) {
      if (copy_error_marker_ != pending_time)
        log_line("not keeping a copy of temp.rec aside (" + over +
                 ") - this match goes up only if temp.rec still holds it when uploads resume");
      copy_error_marker_ = pending_time;
      copy_ = CopyRecord{*digest, size_ec ? 0 : bytes, read_prefix(temp_rec_, kPrefixBytes).value_or(""),
                         modified, false};
      return;
    }
    auto taken = copies_.take(temp_rec_);
    if (!taken) {
      // A full data directory must not cost the match: the next one may reuse temp.rec long
      // before there is room again. Held in memory, it goes up from there, and to the disk as
      // soon as the disk takes it.
      const auto disk_error = taken.error();
      taken = copies_.take_in_memory(temp_rec_);
      copy_trouble_ = true;
      set_data_dir_trouble();
      if (taken) {
        repeats_.log("data dir", "cannot keep copies of finished matches in " + copies_.dir().string() + " (" +
                                     disk_error +
                                     ") - holding them in memory until they go up or the disk takes them");
      } else {
        error = disk_error + "; in memory: " + taken.error();
        repeats_.log("data dir", "cannot keep copies of finished matches in " + copies_.dir().string() + " (" +
                                     disk_error + ") or in memory (" + taken.error() +
                                     ") - a match whose temp.rec is reused before it went up is lost");
      }
    } else if (copies_.memory_count() == 0) {
      copy_trouble_ = false;
      set_data_dir_trouble();
      repeats_.end("data dir");
    }
    if (taken) {
      copy_ = CopyRecord{taken->digest, taken->bytes,
                         taken->in_memory ? taken->in_memory->substr(0, kPrefixBytes)
                                          : read_prefix(taken->path, kPrefixBytes).value_or(""),
                         modified, true};
      copy_error_marker_.reset();
      return;
    }
  }
  if (held) holding_ = true;
  if (copy_error_marker_ != pending_time) log_line("cannot copy temp.rec aside yet, will retry: " + error);
  copy_error_marker_ = pending_time;
}

void UploaderWorker::process_ready(SteadyTime now) {
  std::vector<std::filesystem::path> ready;
  for (const auto& [path, since] : pending_) {
    const auto quiet = is_temp_rec(path) ? kTempRecQuiet : kQuiet;
    if (whole_seconds_between(since, now) >= quiet.count()) ready.push_back(path);
  }
  for (const auto& path : ready) {
    if (stopping()) return;
    pending_.erase(path);
    if (!file_exists(path)) continue;
    const bool done = process_replay(path);
    if (!is_temp_rec(path)) continue;
    // temp.rec may hold another match by now; the copy goes only when its own content is known.
    if (done && copy_ && record_.knows(copy_->digest)) {
      if (copy_->kept) forget_copy(copy_->digest);
      copy_.reset();
    }
    if (!done && env_.is_held(path)) holding_ = true;
  }
}

bool UploaderWorker::uploads_held() const {
  return !has_token() || env_.marks.rejected.matches(token()) || env_.marks.unlinked.matches(token()) ||
         env_.limit.limit_remaining().has_value();
}

void UploaderWorker::offer_kept_copies() {
  offer_copies_ = false;
  const auto now = env_.clock.now();
  for (const auto& copy : copies_.list()) {
    if (stopping()) return;
    // The copy of the match still in temp.rec goes up with temp.rec itself.
    if (copy_ && copy_->kept && copy_->digest == copy.digest) continue;
    if (record_.knows(copy.digest)) {
      forget_copy(copy.digest);
      continue;
    }
    if (const auto r = retries_.find(copy.path); r != retries_.end() && r->second.due && *r->second.due > now)
      continue;  // its own retry offers it
    if (uploads_held()) {
      // Each copy would only say "holding" again; the hold's end offers them all.
      return;
    }
    switch (handle_replay(copy.path, copy.path.parent_path() / "temp.rec")) {
      case Outcome::done:
        break;
      case Outcome::refused:
        // The site will never take these bytes: keeping them would only block nothing but space.
        drop_copy(copy.digest);
        break;
      case Outcome::changed:  // a copy never changes; nothing to wait for
        break;
      case Outcome::held:
        return;
      case Outcome::failed:
        // The site or the network failed; the others would fail the same way now. The retry
        // of this one offers them all again.
        return;
    }
  }
}

void UploaderWorker::schedule_retry(const std::filesystem::path& path) {
  static constexpr std::array<std::chrono::minutes, 4> kDelays{std::chrono::minutes(1), std::chrono::minutes(5),
                                                               std::chrono::minutes(15), std::chrono::minutes(60)};
  auto& retry = retries_[path];
  const auto delay = kDelays[static_cast<std::size_t>(std::min(retry.failures, 3))];
  ++retry.failures;
  retry.due = env_.clock.now() + delay;
  log_line("trying " + path.string() + " again in " + describe_duration(delay));
}

void UploaderWorker::retry_failed(SteadyTime now) {
  for (auto it = retries_.begin(); it != retries_.end();) {
    auto& [path, retry] = *it;
    if (!retry.due || *retry.due > now) {
      ++it;
      continue;
    }
    retry.due.reset();
    if (!file_exists(path)) {
      it = retries_.erase(it);
      continue;
    }
    if (path.parent_path() == copies_.dir())
      offer_copies_ = true;
    else
      pending_[path] = now - kTempRecQuiet;  // ready at once
    ++it;
  }
}

void UploaderWorker::forget_copy(const std::string& digest) {
  if (!record_.saved()) {
    // After a kill the record would be lost with the copy, and nothing would say the site has
    // that match; the first save that succeeds offers the copies again, and they go then.
    copies_wait_for_record_ = true;
    return;
  }
  drop_copy(digest);
}

void UploaderWorker::drop_copy(const std::string& digest) {
  if (!copies_.has(digest)) return;
  retries_.erase(copies_.path_of(digest));
  if (auto removed = copies_.remove(digest); !removed)
    log_line("cannot remove " + copies_.path_of(digest).string() + ": " + removed.error());
}

bool UploaderWorker::save_record(bool fold, bool durable) {
  if (record_.saved() && !(fold && record_.has_journal())) return true;
  const auto now = env_.clock.now();
  // A full disk is not asked again every second; a copy's removal waits for the record anyway.
  if (record_retry_ && now < *record_retry_ && !durable) return record_.saved();
  if (auto saved = record_.save(fold, durable); !saved) {
    repeats_.log("record", "failed to persist local state: " + saved.error());
    record_retry_ = now + kWriteRetry;
    record_trouble_ = true;
    set_data_dir_trouble();
    return record_.saved();
  }
  record_retry_.reset();
  repeats_.end("record");
  if (record_trouble_) {
    record_trouble_ = false;
    set_data_dir_trouble();
  }
  if (std::exchange(copies_wait_for_record_, false)) offer_copies_ = true;
  return true;
}

void UploaderWorker::set_data_dir_trouble() {
  const bool trouble = record_trouble_ || copy_trouble_;
  if (data_dir_unwritable().exchange(trouble) != trouble) status_changed();
}

void UploaderWorker::publish_recording() {
  if (env_.game_recording.exchange(holding_) != holding_) status_changed();
}

bool UploaderWorker::folder_changed() {
  const auto current = Config::try_load();
  if (current && !same_folder(current->playback_dir, snapshot_.playback_dir)) {
    log_line("replay folder changed in Settings - restarting the watcher on the new folder");
    offer_copies_ = true;
    return true;
  }
  // A replay folder that is a link may be pointed elsewhere (a Steam library moved to another
  // disk): the watch still follows the old place.
  std::error_code ec;
  const auto target = std::filesystem::canonical(snapshot_.playback_dir, ec);
  if (!ec && !folder_target_.empty() && target != folder_target_) {
    log_line("the replay folder " + snapshot_.playback_dir.string() + " now leads to " + target.string() +
             " - restarting the watcher there");
    return true;
  }
  return false;
}

void UploaderWorker::worker_steps(SteadyTime now) {
  if (env_.limit.take_passed_hold()) {
    log_line("the site's upload limit has reset - scanning the folder for what is still owed");
    status_changed();
    scan_folder();
  }
  if (now >= next_profile_check_) {
    next_profile_check_ = now + kProfileRecheck;
    if (env_.marks.unlinked.matches(token()) && check_account() == AccountCheck::ok) {
      log_line("a player profile is now linked on the site - uploading what is waiting");
      status_changed();
      scan_folder();
    }
  }
  const Config current = Config::load();
  if (current.api_token == snapshot_.api_token) return;
  snapshot_.api_token = current.api_token;
  env_.marks.rejected.clear();
  env_.marks.unlinked.clear();
  env_.limit.clear_hold();
  // Saved by another copy of the program too (a sign-out from the terminal): every window says so.
  status_changed();
  if (has_token()) {
    repeats_.end("no token");
    log_line("API token updated - resuming uploads");
    check_account();
    scan_folder();
  }
}

void UploaderWorker::remove_file(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) log_line("cannot remove " + path.string() + ": " + ec.message());
}

void UploaderWorker::run_while_watching(const std::function<void()>& job) {
  if (queue_ == nullptr) {
    job();
    return;
  }
  bool finished = false;
  WatchQueue& queue = *queue_;
  std::thread runner([&] {
    job();
    {
      std::lock_guard g(queue.mutex);
      finished = true;
    }
    queue.cv.notify_all();
  });
  // `finished` is read under the queue's lock, inside the wait's condition.
  const auto done = [&] { return finished; };
  while (true) {
    {
      std::lock_guard g(queue.mutex);
      if (finished) break;
    }
    watch_pass(done);
  }
  runner.join();
}

std::expected<ReplayUploadResponse, UploadError> UploaderWorker::upload_while_watching(const UploadSource& source) {
  std::optional<std::expected<ReplayUploadResponse, UploadError>> result;
  run_while_watching([&, config = snapshot_] { result = upload_replay(config, source, env_.clock); });
  return std::move(*result);
}

bool UploaderWorker::process_replay(const std::filesystem::path& path) {
  return handle_replay(path, {}) == Outcome::done;
}

namespace {
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  std::error_code size_ec, time_ec;
  FileStamp stamp{std::filesystem::file_size(path, size_ec), std::filesystem::last_write_time(path, time_ec)};
  if (size_ec || time_ec) return std::nullopt;
  return stamp;
}
}  // namespace

std::optional<std::string> UploaderWorker::not_a_replay_of_the_folder(const std::filesystem::path& path) const {
  std::error_code ec;
  const auto target = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;  // gone or unreadable: hashing says so in its own words
  // The program's own files (the settings hold the token) never go to the site, however they
  // came to be named in the replay folder.
  if (!data_target_.empty()) {
    const auto [inside, rest] = std::mismatch(data_target_.begin(), data_target_.end(), target.begin(), target.end());
    if (inside == data_target_.end()) return "it is " + target.string() + ", one of this program's own files";
  }
  if (std::filesystem::is_symlink(path, ec) && !folder_target_.empty() && target.parent_path() != folder_target_)
    return "it is a link to " + target.string() + ", outside the replay folder";
  return std::nullopt;
}

UploaderWorker::Outcome UploaderWorker::handle_replay(const std::filesystem::path& path,
                                                      const std::filesystem::path& shown_as) {
  // A copy held in memory is named by its digest and has no file to read.
  const bool is_copy = same_folder(path.parent_path(), copies_.dir());
  if (!is_copy) {
    if (const auto why = not_a_replay_of_the_folder(path)) {
      if (refused_files_.insert(path).second) log_line("not uploading " + path.string() + " - " + *why);
      return Outcome::refused;
    }
  }
  auto memory = is_copy ? copies_.in_memory(path.stem().string()) : nullptr;
  const auto stamp = memory ? std::nullopt : stamp_of(path);
  std::expected<std::string, std::string> digest =
      memory ? std::expected<std::string, std::string>(path.stem().string())
      : env_.is_held(path) ? std::unexpected(std::string("the file is still open for writing by another program"))
                           : hash_file(path);
  if (!digest) {
    log_line("cannot hash " + path.string() + ": " + digest.error());
    return Outcome::failed;
  }
  if (record_.knows(*digest)) {
    retries_.erase(path);
    return Outcome::done;
  }
  if (!has_token()) {
    log_line(
        env_.headless
            ? "no API token configured yet - skipping upload until \"tallyhawk-uploader --sign-in\" is run"
            : "no API token configured yet - skipping upload until Connect is used in Settings");
    return Outcome::held;
  }
  if (env_.marks.rejected.matches(token())) {
    log_line(
        "skipping " + path.string() + " - the server rejected the current token, " +
        (env_.headless ? "sign in again with \"tallyhawk-uploader --sign-in\"" : "reconnect in Settings"));
    return Outcome::held;
  }
  if (env_.marks.unlinked.matches(token())) {
    log_line("holding " + path.string() + " - no player profile is linked to this account yet");
    return Outcome::held;
  }
  if (const auto remaining = env_.limit.limit_remaining()) {
    log_line("holding " + path.string() + " - the site's upload limit is spent, " +
             std::to_string(whole_seconds(*remaining)) + "s to go");
    return Outcome::held;
  }
  const std::filesystem::path& shown = shown_as.empty() ? path : shown_as;
  const std::string file_name = display_name(shown);
  // The game may rewrite temp.rec at any moment, and each attempt of an upload reads its file
  // anew: a match is sent from a private copy, taken now if there is none yet.
  if (!is_copy && is_temp_rec(path) && same_folder(path, temp_rec_) && !copies_.has(*digest) &&
      !(copy_ && copy_->digest == *digest)) {
    take_copy(env_.clock.now());
    if (copy_ && copy_->digest != *digest) {
      // temp.rec changed between the hash and the copy: the copy is followed from here on, and
      // temp.rec goes up once it is quiet.
      pending_[path] = env_.clock.now();
      return Outcome::changed;
    }
  }
  UploadSource source;
  source.shown_as = shown;
  if (!memory) memory = copies_.in_memory(*digest);
  if (memory) {
    source.bytes = memory;
  } else if (copies_.has(*digest)) {
    source.file = copies_.path_of(*digest);
  } else {
    // No copy (the disk and memory limits are reached, or a saved replay): every attempt checks
    // first that the file still holds what was hashed.
    source.file = path;
    const auto is_held = env_.is_held;
    source.unchanged = [path, stamp, is_held]() -> std::optional<std::string> {
      if (is_held(path)) return "it is open for writing again";
      const auto now = stamp_of(path);
      if (!now) return file_exists(path) ? "it cannot be read" : "it is gone";
      if (!stamp || *now != *stamp) return "it changed since it was hashed";
      return std::nullopt;
    };
  }
  log_line("uploading " + path.string());
  auto outcome = upload_while_watching(source);
  if (outcome && outcome->sent_digest != *digest && !outcome->sent_digest.empty()) {
    // The file changed while it was read to be sent: the site got bytes no finished replay
    // holds. Nothing is recorded for them, and the file goes up again once it is quiet.
    log_line("uploaded " + path.string() + " -> replay " + std::to_string(outcome->replay_id) +
             ", but it changed while it was being sent - it goes up again once it is quiet");
    pending_[path] = env_.clock.now();
    return Outcome::changed;
  }
  if (outcome) {
    const auto& r = *outcome;
    log_line("uploaded " + path.string() + " -> replay " + std::to_string(r.replay_id) + " (match " +
             (r.match_id ? "Some(" + std::to_string(*r.match_id) + ")" : std::string("None")) +
             ", already existed: " + (r.already_existed ? "true" : "false") + ")");
    env_.marks.unlinked.clear();
    if (r.replay_id == 0) {
      add_activity(file_name, ActivityNotKept{});
    } else {
      add_activity(file_name, ActivityUploaded{r.already_existed});
    }
    status_changed();
    record_.add(*digest, UploadedEntry{file_name, r.replay_id, r.match_id});
    // A kept copy goes only once its record is on disk (forget_copy waits for it).
    save_record(false, copies_.has(*digest) && !copies_.in_memory(*digest));
    retries_.erase(path);
    forget_copy(*digest);
    if (copy_ && copy_->digest == *digest) copy_.reset();
    return Outcome::done;
  }
  if (outcome.error().kind == UploadError::Kind::changed) {
    log_line("not uploading " + path.string() + " now - " + outcome.error().text +
             (file_exists(path) ? "; it goes up once it is quiet" : ""));
    retries_.erase(path);
    if (file_exists(path)) pending_[path] = env_.clock.now();
    return Outcome::changed;
  }
  const auto& error = outcome.error();
  switch (error.kind) {
    case UploadError::Kind::rejected:
      if (env_.marks.rejected.mark(token())) {
        log_line("server rejected the API token - pausing uploads until you reconnect");
        env_.signals.post(WakeSignal::show_settings);
      }
      [[fallthrough]];
    case UploadError::Kind::failed:
      log_line("giving up on " + path.string() + ": " + error.text);
      add_activity(file_name, ActivityFailed{error.text});
      status_changed();
      if (error.kind == UploadError::Kind::rejected) return Outcome::held;
      if (error.refused) {
        retries_.erase(path);
        return Outcome::refused;
      }
      schedule_retry(path);
      return Outcome::failed;
    case UploadError::Kind::not_linked:
      if (env_.marks.unlinked.mark(token()))
        log_line("the site says this account has no player profile - holding uploads until one is linked");
      status_changed();
      return Outcome::held;
    case UploadError::Kind::rate_limited: {
      const auto held_for = env_.limit.hold_uploads(error.retry_after);
      log_line("the site's upload limit is spent - holding " + path.string() +
               " and everything after it for " + std::to_string(held_for) + "s");
      status_changed();
      return Outcome::held;
    }
    case UploadError::Kind::changed:
      break;
  }
  return Outcome::failed;
}

void UploaderWorker::queue_temp_rec(const std::filesystem::path& path, std::filesystem::file_time_type modified) {
  // No change event may ever come for a temp.rec written just before this copy started, and a
  // scan stopped early by a hold never reaches it: it waits out its quiet period as if the
  // watcher had seen the change, so that it is copied aside before the next match reuses it.
  const auto now = std::filesystem::file_time_type::clock::now();
  const auto age = modified > now ? std::chrono::nanoseconds(0)
                                  : std::chrono::duration_cast<std::chrono::nanoseconds>(now - modified);
  const auto since = env_.clock.now() - age;
  if (auto [entry, inserted] = pending_.try_emplace(path, since); !inserted && entry->second < since)
    entry->second = since;
}

void UploaderWorker::scan_folder() {
  scan_folder_once();
  // The scan's uploads are over: what they recorded goes to disk now, not a second later.
  save_record(true);
}

void UploaderWorker::scan_folder_once() {
  offer_kept_copies();
  const auto& folder = snapshot_.playback_dir;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    repeats_.log("scan", "cannot read playback dir " + folder.string() + ": " + ec.message());
    return;
  }
  repeats_.end("scan");
  struct Candidate {
    std::filesystem::path path;
    std::filesystem::file_time_type modified;
  };
  std::vector<Candidate> files;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    if (!is_replay_file(entry.path())) continue;
    std::error_code meta_ec;
    const auto modified = entry.last_write_time(meta_ec);
    if (meta_ec) continue;
    files.push_back({entry.path(), modified});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const Candidate& a, const Candidate& b) { return a.modified < b.modified; });
  // File times are the file system's; compare them with its clock, not the program's.
  const auto now = std::filesystem::file_time_type::clock::now();
  BacklogScan progress(backlog(), files.size());
  for (const auto& file : files) {
    if (is_temp_rec(file.path) && (file.modified > now || now - file.modified < kTempRecQuiet)) {
      // Too fresh to take; it waits out its quiet period (see queue_temp_rec).
      queue_temp_rec(file.path, file.modified);
      progress.advance();
      continue;
    }
    process_replay(file.path);
    progress.advance();
    if (env_.limit.limit_remaining()) {
      log_line("stopping this scan - the site's upload limit is spent, the rest will follow when it resets");
      return;
    }
    if (env_.marks.unlinked.matches(token())) {
      log_line("stopping this scan - no player profile is linked yet, the rest will follow once one is");
      return;
    }
  }
}

namespace {
std::pair<AccountCheck, std::string> ask_about_account(const std::string& base_url, const std::string& token) {
  AccountCheck result = AccountCheck::error;
  std::string error;
  auto client = platform::make_http_client(user_agent(), site::kRequestTimeout);
  if (!client) {
    error = client.error();
  } else {
    platform::HttpRequest request;
    request.url = site::request_address(base_url, "/api/replays/status");
    request.authorization = site::bearer(token);
    auto answer = (*client)->send(request);
    if (!answer) {
      error = answer.error();
    } else {
      switch (site::classify_status(answer->status)) {
        case site::StatusClass::success:
          result = AccountCheck::ok;
          break;
        case site::StatusClass::rejected:
          result = AccountCheck::rejected;
          break;
        case site::StatusClass::not_linked:
          result = AccountCheck::no_profile;
          break;
        default:
          error = site::status_text(answer->status);
      }
    }
  }
  return {result, error};
}
}  // namespace

AccountCheck UploaderWorker::check_account() {
  // The site may take its whole deadline to answer; a match that ends meanwhile is copied aside.
  std::pair<AccountCheck, std::string> answer;
  run_while_watching([&, base = snapshot_.api_base_url, token = token()] { answer = ask_about_account(base, token); });
  const auto& [result, error] = answer;
  last_account_check_ = env_.clock.now();
  if (result == AccountCheck::error)
    checked_token_.reset();
  else
    checked_token_ = token();
  switch (result) {
    case AccountCheck::ok:
      env_.marks.unlinked.clear();
      break;
    case AccountCheck::rejected:
      if (env_.marks.rejected.mark(token())) {
        log_line("the site does not accept this token - showing Settings so it can be reconnected");
        env_.signals.post(WakeSignal::show_settings);
      }
      break;
    case AccountCheck::no_profile:
      if (env_.marks.unlinked.mark(token())) {
        log_line("this account has no player profile linked on the site - opening the page to link one");
        env_.signals.post(WakeSignal::show_settings);
        env_.open_in_browser(site::request_address(snapshot_.api_base_url, "/account#linked-player"));
      }
      break;
    case AccountCheck::error:
      repeats_.log("account check",
                   "could not check the account with the site (" + error + ") - carrying on");
      break;
  }
  if (result != AccountCheck::error) repeats_.end("account check");
  return result;
}

}  // namespace tallyhawk::upload
