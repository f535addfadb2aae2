/*
 * Implements three clocks behind one interface: real time, real time sped up by a factor, and time
 * that moves only when told to. The sped-up clock multiplies elapsed time when it is read and
 * divides durations before it really waits, so the two stay in step. The manual clock guards its
 * state with its own mutex.
 */
#include "common/clock.h"

#include <thread>

namespace tallyhawk {

void SystemClock::sleep_for(Millis d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

bool SystemClock::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Millis d,
                           const std::function<bool()>& ready) {
  return cv.wait_for(lock, d, ready);
}

// A factor of zero or less becomes 1, since to_real divides by it.
ScaledClock::ScaledClock(double factor, WallTime wall_origin)
    : factor_(factor > 0 ? factor : 1.0),
      real_origin_(std::chrono::steady_clock::now()),
      wall_origin_(wall_origin) {}

std::chrono::nanoseconds ScaledClock::scaled_elapsed() const {
  const auto real = std::chrono::steady_clock::now() - real_origin_;
  return std::chrono::nanoseconds{static_cast<long long>(static_cast<double>(real.count()) * factor_)};
}

// The reverse of scaled_elapsed: at factor 1000, 300 s of clock time become 0.3 s of real waiting.
std::chrono::nanoseconds ScaledClock::to_real(Millis d) const {
  return std::chrono::nanoseconds{
      static_cast<long long>(static_cast<double>(std::chrono::nanoseconds{d}.count()) / factor_)};
}

SteadyTime ScaledClock::now() const {
  return real_origin_ + scaled_elapsed();
}

WallTime ScaledClock::wall_now() const {
  return wall_origin_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(scaled_elapsed());
}

void ScaledClock::sleep_for(Millis d) {
  if (d.count() > 0) std::this_thread::sleep_for(to_real(d));
}

bool ScaledClock::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Millis d,
                           const std::function<bool()>& ready) {
  return cv.wait_for(lock, to_real(d), ready);
}

ManualClock::ManualClock(WallTime wall_origin) : wall_origin_(wall_origin) {}

SteadyTime ManualClock::now() const {
  std::lock_guard g(mutex_);
  // Starts an hour after the zero time point, so a default SteadyTime lies in the past.
  return SteadyTime{} + std::chrono::hours{1} + elapsed_;
}

WallTime ManualClock::wall_now() const {
  std::lock_guard g(mutex_);
  return wall_origin_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

// Sleeps and waits come through here too, so slept() counts them together with direct advances.
void ManualClock::advance(Millis d) {
  std::lock_guard g(mutex_);
  elapsed_ += d;
  slept_ += d;
}

void ManualClock::set_wall(WallTime t) {
  std::lock_guard g(mutex_);
  // Moves the origin, not the elapsed time, so now() does not jump: with 10 s elapsed, setting 100
  // s gives an origin of 90 s.
  wall_origin_ = t - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

Millis ManualClock::slept() const {
  std::lock_guard g(mutex_);
  return slept_;
}

bool ManualClock::wait_for(std::condition_variable&, std::unique_lock<std::mutex>& lock, Millis d,
                           const std::function<bool()>& ready) {
  if (ready()) return true;
  // The caller's lock is let go while time moves, as in a real wait, and held again before `ready`
  // reads the shared state. The full `d` passes even if `ready` turns true meanwhile.
  lock.unlock();
  advance(d);
  lock.lock();
  return ready();
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

long long unix_seconds(WallTime t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

}  // namespace tallyhawk
