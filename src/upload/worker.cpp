#include "upload/worker.h"

#include <algorithm>
#include <fstream>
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
#include "upload/replay_upload.h"

namespace tallyhawk::upload {

namespace {
using std::chrono::seconds;
constexpr seconds kQuiet{3};
constexpr seconds kTempRecQuiet{10};
constexpr seconds kCopyAfter{5};
constexpr seconds kRestartDelay{5};
constexpr seconds kProfileRecheck{120};
constexpr std::chrono::milliseconds kPassWait{1000};
constexpr std::size_t kPrefixBytes = 4096;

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

std::filesystem::path pending_copy_path() {
  return data_dir() / "pending" / "temp.rec";
}

std::filesystem::path upload_snapshot_path() {
  return data_dir() / "uploading.rec";
}

UploaderWorker::UploaderWorker(WorkerEnv env) : env_(std::move(env)) {}

void UploaderWorker::run() {
  // A snapshot left by a run that was killed mid-upload is only a copy; it may be large.
  std::error_code ec;
  std::filesystem::remove(upload_snapshot_path(), ec);
  while (!stopping()) {
    run_cycle();
    if (stopping()) return;
    env_.clock.sleep_for(kRestartDelay);
  }
}

void UploaderWorker::load_cycle_state() {
  snapshot_ = Config::load();
  state_ = load_uploaded_state();
}

void UploaderWorker::reset_watch_state() {
  pending_.clear();
  copy_.reset();
  holding_ = false;
  copy_error_marker_.reset();
}

void UploaderWorker::run_cycle() {
  load_cycle_state();
  const auto folder = snapshot_.playback_dir;
  temp_rec_ = folder / "temp.rec";
  copy_path_ = pending_copy_path();
  reset_watch_state();

  // Watching starts before the first scan: a match that ends while the scan is busy (uploads
  // with retries can take minutes) waits in the queue instead of being missed.
  auto queue = std::make_shared<WatchQueue>();
  auto watch = env_.watch_folder(folder, [queue](platform::WatchEvent e) {
    {
      std::lock_guard g(queue->mutex);
      queue->items.push_back(std::move(e));
    }
    queue->cv.notify_one();
  });

  if (has_token()) {
    repeats_.end("no token");
    check_account();
    adopt_leftover_copy();
    scan_folder();
  } else {
    repeats_.log("no token",
                 env_.headless
                     ? "no API token configured yet - run \"tallyhawk-uploader --sign-in\" to sign in"
                     : "no API token configured yet - use \"Connect\" in Settings to sign in");
    adopt_leftover_copy();
  }

  if (!watch) {
    repeats_.log("watcher", "watcher stopped (" + watch.error() + "), retrying in 5s");
    reset_watch_state();
    return;
  }
  repeats_.end("watcher");
  log_line("watching " + folder.string());
  next_profile_check_ = env_.clock.now() + kProfileRecheck;

  while (!stopping() && pass(*queue)) {
  }
  watch->reset();
  reset_watch_state();
}

void UploaderWorker::adopt_leftover_copy() {
  if (!file_exists(copy_path_)) return;
  auto digest = hash_file(copy_path_);
  if (!digest) {
    repeats_.log("leftover", "cannot hash " + copy_path_.string() + ": " + digest.error());
    return;
  }
  repeats_.end("leftover");
  copy_ = CopyRecord{copy_path_, read_prefix(copy_path_, kPrefixBytes).value_or(""), 0, *digest, true};
  if (!has_token() || copy_not_done_ == *digest) return;
  log_line("found a temp.rec copy left over from the last run - uploading it");
  offer_copy();
}

void UploaderWorker::offer_copy() {
  if (!copy_) return;
  if (process_replay(copy_->path)) {
    remove_file(copy_->path);
    copy_.reset();
    return;
  }
  copy_->owed = true;
  copy_not_done_ = copy_->digest;
}

void UploaderWorker::offer_owed_copy() {
  if (copy_ && copy_->owed && copy_not_done_ != copy_->digest) offer_copy();
}

bool UploaderWorker::pass(WatchQueue& queue) {
  std::optional<platform::WatchEvent> item;
  {
    std::unique_lock lock(queue.mutex);
    if (env_.clock.wait_for(queue.cv, lock, kPassWait, [&] { return !queue.items.empty(); })) {
      item = std::move(queue.items.front());
      queue.items.pop_front();
    }
  }
  if (item) {
    switch (item->kind) {
      case platform::WatchEvent::Kind::change: {
        const auto now = env_.clock.now();
        for (const auto& p : item->paths)
          if (is_replay_file(p)) pending_[p] = now;
        break;
      }
      case platform::WatchEvent::Kind::error:
        log_line("watch error: " + item->error);
        break;
      case platform::WatchEvent::Kind::closed:
        return false;
    }
  }
  const auto now = env_.clock.now();
  check_held_state(now);
  check_copy_record();
  if (!copy_) copy_aside_if_due(now);
  process_ready(now);
  publish_recording();
  if (folder_changed()) return false;
  worker_steps(env_.clock.now());
  return true;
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

void UploaderWorker::check_copy_record() {
  // An owed copy no longer follows temp.rec: comparing it again would offer it every second.
  if (!copy_ || copy_->owed) return;
  CopyRecord record = std::move(*copy_);
  copy_.reset();
  if (!file_exists(temp_rec_)) {
    remove_file(record.path);
    return;
  }
  bool reused = false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(temp_rec_, ec);
  if (!ec && size < record.bytes) reused = true;
  if (!reused) {
    if (auto prefix = read_prefix(temp_rec_, record.prefix.size()); prefix && *prefix != record.prefix)
      reused = true;
  }
  if (!reused) {
    copy_ = std::move(record);
    return;
  }
  log_line("temp.rec was reused by another match - uploading the copy taken beforehand");
  copy_ = std::move(record);
  offer_copy();
}

void UploaderWorker::copy_aside_if_due(SteadyTime now) {
  const auto it = pending_.find(temp_rec_);
  if (it == pending_.end() || whole_seconds_between(it->second, now) < kCopyAfter.count() ||
      !file_exists(temp_rec_))
    return;
  const SteadyTime pending_time = it->second;
  std::string error;
  bool held = false;
  if (auto made = platform::create_private_directories(copy_path_.parent_path()); !made) {
    error = made.error();
  } else if (env_.is_held(temp_rec_)) {
    // A writer still has it open: the copy would catch a replay in the middle of being written.
    held = true;
    error = "temp.rec is still open for writing by another program";
  } else if (auto copied = copy_and_hash(temp_rec_, copy_path_); !copied) {
    error = copied.error();
  } else {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(copy_path_, ec);
    copy_ = CopyRecord{copy_path_, read_prefix(copy_path_, kPrefixBytes).value_or(""), ec ? 0 : bytes,
                       *copied, false};
    copy_error_marker_.reset();
    return;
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
    pending_.erase(path);
    if (!file_exists(path)) continue;
    const bool done = process_replay(path);
    if (!is_temp_rec(path)) continue;
    // temp.rec may hold another match by now; the copy goes only when its own content is known.
    if (done && copy_ && is_content_known(state_, copy_->digest)) {
      remove_file(copy_->path);
      copy_.reset();
    }
    if (!done && env_.is_held(path)) holding_ = true;
  }
}

void UploaderWorker::publish_recording() {
  if (env_.game_recording.exchange(holding_) != holding_) status_changed();
}

bool UploaderWorker::folder_changed() {
  const auto current = Config::try_load();
  if (!current || same_folder(current->playback_dir, snapshot_.playback_dir)) return false;
  log_line("replay folder changed in Settings - restarting the watcher on the new folder");
  offer_everything_again();
  return true;
}

void UploaderWorker::worker_steps(SteadyTime now) {
  if (env_.limit.take_passed_hold()) {
    log_line("the site's upload limit has reset - scanning the folder for what is still owed");
    status_changed();
    offer_everything_again();
    scan_folder();
  }
  if (now >= next_profile_check_) {
    next_profile_check_ = now + kProfileRecheck;
    if (env_.marks.unlinked.matches(token()) && check_account() == AccountCheck::ok) {
      log_line("a player profile is now linked on the site - uploading what is waiting");
      status_changed();
      offer_everything_again();
      scan_folder();
    }
  }
  const Config current = Config::load();
  if (current.api_token == snapshot_.api_token) return;
  snapshot_.api_token = current.api_token;
  env_.marks.rejected.clear();
  env_.marks.unlinked.clear();
  env_.limit.clear_hold();
  offer_everything_again();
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

bool UploaderWorker::process_replay(const std::filesystem::path& path) {
  std::expected<std::string, std::string> digest =
      env_.is_held(path)
          ? std::unexpected(std::string("the file is still open for writing by another program"))
          : hash_file(path);
  if (!digest) {
    log_line("cannot hash " + path.string() + ": " + digest.error());
    return false;
  }
  if (is_content_known(state_, *digest)) return true;
  if (!has_token()) {
    log_line(
        env_.headless
            ? "no API token configured yet - skipping upload until \"tallyhawk-uploader --sign-in\" is run"
            : "no API token configured yet - skipping upload until Connect is used in Settings");
    return false;
  }
  if (env_.marks.rejected.matches(token())) {
    log_line(
        "skipping " + path.string() + " - the server rejected the current token, " +
        (env_.headless ? "sign in again with \"tallyhawk-uploader --sign-in\"" : "reconnect in Settings"));
    return false;
  }
  if (env_.marks.unlinked.matches(token())) {
    log_line("holding " + path.string() + " - no player profile is linked to this account yet");
    return false;
  }
  if (const auto remaining = env_.limit.limit_remaining()) {
    log_line("holding " + path.string() + " - the site's upload limit is spent, " +
             std::to_string(whole_seconds(*remaining)) + "s to go");
    return false;
  }
  const std::string file_name = display_name(path);
  // The game may rewrite temp.rec at any moment, even between retries; what is sent, and
  // recorded under the digest, is a private snapshot whose bytes are checked against it.
  const auto snapshot = upload_snapshot_path();
  std::string taken_error;
  if (auto made = platform::create_private_directories(snapshot.parent_path()); !made) {
    taken_error = made.error();
  } else if (auto copied = copy_and_hash(path, snapshot); !copied) {
    taken_error = copied.error();
  } else if (*copied != *digest) {
    remove_file(snapshot);
    log_line(path.string() + " changed while it was being read - it goes up once it is quiet");
    return false;
  }
  if (!taken_error.empty()) {
    remove_file(snapshot);
    log_line("cannot hash " + path.string() + ": " + taken_error);
    return false;
  }
  log_line("uploading " + path.string());
  auto outcome = upload_replay(snapshot_, snapshot, env_.clock, path);
  remove_file(snapshot);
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
    add_uploaded_entry(state_, *digest, UploadedEntry{file_name, r.replay_id, r.match_id});
    return true;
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
      return false;
    case UploadError::Kind::not_linked:
      if (env_.marks.unlinked.mark(token()))
        log_line("the site says this account has no player profile - holding uploads until one is linked");
      status_changed();
      return false;
    case UploadError::Kind::rate_limited: {
      const auto held_for = env_.limit.hold_uploads(error.retry_after);
      log_line("the site's upload limit is spent - holding " + path.string() +
               " and everything after it for " + std::to_string(held_for) + "s");
      status_changed();
      return false;
    }
  }
  return false;
}

void UploaderWorker::scan_folder() {
  offer_owed_copy();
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
      // Too fresh to take, but no change event may ever come for it (it was written just before
      // this copy started): it waits out its quiet period as if the watcher had seen the change.
      const auto age = file.modified > now
                           ? std::chrono::nanoseconds(0)
                           : std::chrono::duration_cast<std::chrono::nanoseconds>(now - file.modified);
      const auto since = env_.clock.now() - age;
      if (auto [entry, inserted] = pending_.try_emplace(file.path, since); !inserted && entry->second < since)
        entry->second = since;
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

AccountCheck UploaderWorker::check_account() {
  AccountCheck result = AccountCheck::error;
  std::string error;
  auto client = platform::make_http_client(user_agent(), site::kRequestTimeout);
  if (!client) {
    error = client.error();
  } else {
    platform::HttpRequest request;
    request.url = site::request_address(snapshot_.api_base_url, "/api/replays/status");
    request.authorization = site::bearer(token());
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
