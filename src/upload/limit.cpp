/*
 * Holds one deadline on the steady clock, guarded by a mutex, before which uploads are to wait.
 */
#include "upload/limit.h"

namespace tallyhawk::upload {

std::optional<std::chrono::milliseconds> UploadLimit::limit_remaining() const {
  std::lock_guard g(mutex_);
  const auto now = clock_.now();
  if (!until_ || now >= *until_) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*until_ - now);
}

std::uint64_t UploadLimit::hold_uploads(std::optional<std::uint64_t> retry_after) {
  std::chrono::seconds length = kDefaultHold;
  // No value or 0 gives 300 seconds, and 7200 is cut to 3600. The cut comes before the conversion,
  // so a huge value cannot overflow.
  if (retry_after && *retry_after != 0)
    length = std::chrono::seconds(std::min<std::uint64_t>(*retry_after, kLongestHold.count()));
  const auto now = clock_.now();
  const auto new_until = now + length;
  std::lock_guard g(mutex_);
  // With 200 seconds left, an answer of 60 changes nothing and 200 is reported.
  if (until_ && *until_ >= new_until)
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(*until_ - now).count());
  until_ = new_until;
  return static_cast<std::uint64_t>(length.count());
}

void UploadLimit::clear_hold() {
  std::lock_guard g(mutex_);
  until_.reset();
}

// Test and reset share one lock, so only one caller gets true for a hold.
bool UploadLimit::take_passed_hold() {
  std::lock_guard g(mutex_);
  if (!until_ || clock_.now() < *until_) return false;
  until_.reset();
  return true;
}

UploadLimit& upload_limit() {
  static UploadLimit limit(system_clock());
  return limit;
}

std::uint64_t whole_seconds(std::chrono::milliseconds d) {
  // Rounds down: 1999 ms gives 1, 999 ms gives 0.
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1000);
}

}  // namespace tallyhawk::upload
