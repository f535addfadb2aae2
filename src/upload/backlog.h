#pragma once
// How far the worker has got through a scan of the replay folder (at start, after a hold, after a
// new token or folder), so the main window can show progress while replays are still owed.
// Header-only: the worker updates it and the main window reads it, and neither owns the other.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tallyhawk::upload {

struct BacklogProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  bool operator==(const BacklogProgress&) const = default;
};

class Backlog {
 public:
  void start(std::size_t total) {
    std::lock_guard lock(mutex_);
    progress_ = BacklogProgress{0, total};
    ++changes_;
  }
  void advance() {
    std::lock_guard lock(mutex_);
    if (!progress_ || progress_->done >= progress_->total) return;
    ++progress_->done;
    ++changes_;
  }
  void finish() {
    std::lock_guard lock(mutex_);
    if (!progress_) return;
    progress_.reset();
    ++changes_;
  }
  // None while no scan is going through the folder.
  std::optional<BacklogProgress> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  // Moves on with every change, so a reader can tell whether anything happened since it last looked.
  std::uint64_t changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<BacklogProgress> progress_;
  std::uint64_t changes_ = 0;
};

// The backlog of this process.
inline Backlog& backlog() {
  static Backlog instance;
  return instance;
}

// One scan: published only when it has anything to go through, and gone however the scan ends.
class BacklogScan {
 public:
  BacklogScan(Backlog& b, std::size_t total) : backlog_(b), active_(total > 0) {
    if (active_) backlog_.start(total);
  }
  ~BacklogScan() {
    if (active_) backlog_.finish();
  }
  BacklogScan(const BacklogScan&) = delete;
  BacklogScan& operator=(const BacklogScan&) = delete;
  void advance() {
    if (active_) backlog_.advance();
  }

 private:
  Backlog& backlog_;
  bool active_;
};

}  // namespace tallyhawk::upload
