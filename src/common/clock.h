#pragma once
// Every wait in the program goes through a Clock, so that behaviour built on
// waits of seconds to hours can be exercised in milliseconds.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tallyhawk {

using Millis = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  virtual WallTime wall_now() const = 0;
  virtual void sleep_for(Millis d) = 0;
  // Waits on `cv` for up to `d` (clock time) or until `ready` holds. Returns `ready()`.
  virtual bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Millis d,
                        const std::function<bool()>& ready) = 0;

  void sleep_until(SteadyTime t) {
    const auto n = now();
    if (t > n) sleep_for(std::chrono::ceil<Millis>(t - n));
  }
};

// The real clocks.
class SystemClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void sleep_for(Millis d) override;
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Millis d,
                const std::function<bool()>& ready) override;
};

// Real time running `factor` times faster: a 300 s sleep takes 300 ms at factor 1000.
// Used by tests that run real threads against a real server.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double factor, WallTime wall_origin = std::chrono::system_clock::now());
  SteadyTime now() const override;
  WallTime wall_now() const override;
  void sleep_for(Millis d) override;
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Millis d,
                const std::function<bool()>& ready) override;
  double factor() const { return factor_; }

 private:
  std::chrono::nanoseconds scaled_elapsed() const;
  std::chrono::nanoseconds to_real(Millis d) const;
  double factor_;
  SteadyTime real_origin_;
  WallTime wall_origin_;
};

// Time that moves only when someone sleeps or advances it; for single-threaded logic.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wall_origin = WallTime{std::chrono::seconds{1'700'000'000}});
  SteadyTime now() const override;
  WallTime wall_now() const override;
  void sleep_for(Millis d) override { advance(d); }
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Millis d,
                const std::function<bool()>& ready) override;
  void advance(Millis d);
  void set_wall(WallTime t);
  Millis slept() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::nanoseconds elapsed_{0};
  Millis slept_{0};
  WallTime wall_origin_;
};

Clock& system_clock();

// Whole seconds since 1970 of a wall time; 0 before 1970.
long long unix_seconds(WallTime t);

}  // namespace tallyhawk
