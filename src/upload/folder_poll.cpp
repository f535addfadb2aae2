/*
 * Watches a folder by listing it at a fixed interval on a thread of its own and handing the
 * differing paths to a callback. The constructor takes the first listing, so what is already there
 * is not reported; each round then compares a new listing with the last and keeps the new one. A
 * failed listing delivers one closed event and ends the thread.
 */
#include "upload/folder_poll.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tallyhawk::upload {

namespace {
struct Seen {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
  bool operator==(const Seen&) const = default;
};
using Listing = std::map<std::filesystem::path, Seen>;

// False when the folder itself cannot be listed (gone, replaced by a file).
bool list_folder(const std::filesystem::path& folder, Listing& out) {
  out.clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code meta;
    Seen seen;
    // Anything but a regular file gets size 0, so a subfolder is compared by its modification time
    // alone.
    seen.size = it->is_regular_file(meta) ? it->file_size(meta) : 0;
    if (meta) continue;  // removed between the listing and the look
    seen.modified = it->last_write_time(meta);
    if (meta) continue;
    out.emplace(it->path(), seen);
  }
  // An error part of the way through also counts as failure; otherwise the entries not reached
  // would look deleted.
  return !ec;
}

class FolderPoll final : public platform::FolderWatch {
 public:
  FolderPoll(std::filesystem::path folder, std::function<void(platform::WatchEvent)> deliver, Clock& clock,
             Millis interval)
      : folder_(std::move(folder)), deliver_(std::move(deliver)), clock_(clock), interval_(interval) {
    // Done before the thread starts; from then on only that thread touches last_, which therefore
    // needs no lock.
    list_folder(folder_, last_);
    thread_ = std::thread([this] { run(); });
  }
  ~FolderPoll() override {
    {
      std::lock_guard g(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    // Waits for a callback that is still running, so the callback must not destroy the watch: the
    // thread would join itself.
    thread_.join();
  }

 private:
  void run() {
    Listing now;
    while (true) {
      {
        std::unique_lock lock(mutex_);
        // The lock is released before listing and delivering, so a slow callback does not block
        // the destructor from setting stop_.
        if (clock_.wait_for(cv_, lock, interval_, [&] { return stop_; })) return;
      }
      if (!list_folder(folder_, now)) {
        deliver_({platform::WatchEvent::Kind::closed, {}, "the folder is gone"});
        return;
      }
      std::vector<std::filesystem::path> changed;
      for (const auto& [path, seen] : now)
        if (auto before = last_.find(path); before == last_.end() || !(before->second == seen))
          changed.push_back(path);
      // The loop above finds new and changed entries; this one finds those that are gone. A rename
      // therefore reports both names.
      for (const auto& [path, seen] : last_)
        if (!now.contains(path)) changed.push_back(path);
      std::swap(last_, now);
      if (!changed.empty()) deliver_({platform::WatchEvent::Kind::change, std::move(changed), {}});
    }
  }

  std::filesystem::path folder_;
  std::function<void(platform::WatchEvent)> deliver_;
  Clock& clock_;
  Millis interval_;
  Listing last_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};
}  // namespace

std::unique_ptr<platform::FolderWatch> poll_folder(const std::filesystem::path& folder,
                                                   std::function<void(platform::WatchEvent)> deliver, Clock& clock,
                                                   Millis interval) {
  return std::make_unique<FolderPoll>(folder, std::move(deliver), clock, interval);
}

}  // namespace tallyhawk::upload
