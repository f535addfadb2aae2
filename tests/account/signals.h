#pragma once
// Test doubles for what sign-in flows hand out: wake-up signals, threads and the browser.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/wake_signal.h"

namespace tallyhawk::testing {

class RecordingSignals final : public WakeSignals {
 public:
  void post(WakeSignal signal) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(signal);
    cv_.notify_all();
  }
  std::vector<WakeSignal> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return posted_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<WakeSignal> posted_;
};

// Threads that the test joins before its folders go away.
class JoinedThreads {
 public:
  ~JoinedThreads() { join(); }
  void spawn(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(body));
  }
  void join() {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    for (auto& t : all) t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Remembers the addresses it was asked to open.
class FakeBrowser {
 public:
  std::expected<void, std::string> open(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace tallyhawk::testing
