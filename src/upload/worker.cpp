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

UploaderWorker::UploaderWorker(WorkerEnv env) : env_(std::move(env)) {}

void UploaderWorker::run() {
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

void UploaderWorker::run_cycle() {
  load_cycle_state();
  if (has_token()) {
    check_account();
    const auto leftover = pending_copy_path();
    if (file_exists(leftover)) {
      log_line("found a temp.rec copy left over from the last run - uploading it");
      process_replay(leftover);
      remove_file(leftover);
    }
    scan_folder();
  } else {
    log_line("no API token configured yet - use \"Connect\" in Settings to sign in");
  }

  const auto folder = snapshot_.playback_dir;
  auto queue = std::make_shared<WatchQueue>();
  auto watch = env_.watch_folder(folder, [queue](platform::WatchEvent e) {
    {
      std::lock_guard g(queue->mutex);
      queue->items.push_back(std::move(e));
    }
    queue->cv.notify_one();
  });
  if (!watch) {
    log_line("watcher stopped (" + watch.error() + "), retrying in 5s");
    return;
  }
  log_line("watching " + folder.string());
  temp_rec_ = folder / "temp.rec";
  copy_path_ = pending_copy_path();
  pending_.clear();
  copy_.reset();
  holding_ = false;
  copy_error_marker_.reset();
  next_profile_check_ = env_.clock.now() + kProfileRecheck;

  while (!stopping() && pass(*queue)) {
  }
  watch->reset();
  pending_.clear();
  copy_.reset();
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
  if (!copy_) return;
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
  if (process_replay(record.path)) {
    remove_file(record.path);
  } else {
    copy_ = std::move(record);
  }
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
  } else {
    std::error_code ec;
    std::filesystem::copy_file(temp_rec_, copy_path_, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) error = ec.message();
  }
  if (error.empty()) {
    std::error_code ec;
    std::filesystem::permissions(
        copy_path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    const auto bytes = std::filesystem::file_size(copy_path_, ec);
    copy_ = CopyRecord{copy_path_, read_prefix(copy_path_, kPrefixBytes).value_or(""), ec ? 0 : bytes};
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
    if (done && copy_) {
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
  return true;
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
  if (has_token()) {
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
    log_line("no API token configured yet - skipping upload until Connect is used in Settings");
    return false;
  }
  if (env_.marks.rejected.matches(token())) {
    log_line("skipping " + path.string() + " - the server rejected the current token, reconnect in Settings");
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
  log_line("uploading " + path.string());
  auto outcome = upload_replay(snapshot_, path, env_.clock);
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
  const auto& folder = snapshot_.playback_dir;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    log_line("cannot read playback dir " + folder.string() + ": " + ec.message());
    return;
  }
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
  for (const auto& file : files) {
    if (is_temp_rec(file.path) && (file.modified > now || now - file.modified < kTempRecQuiet)) continue;
    process_replay(file.path);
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
      log_line("could not check the account with the site (" + error + ") - carrying on");
      break;
  }
  return result;
}

}  // namespace tallyhawk::upload
