#pragma once
// The upload-limit hold: after a 429 nothing is uploaded until the site's limit resets.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "common/clock.h"

namespace tallyhawk::upload {

inline constexpr std::chrono::seconds kDefaultHold{300};
inline constexpr std::chrono::seconds kLongestHold{3600};

class UploadLimit {
 public:
  explicit UploadLimit(Clock& clock) : clock_(clock) {}

  // Time left of a running hold; a passed hold gives nothing (it is not cleared here).
  std::optional<std::chrono::milliseconds> limit_remaining() const;
  // Sets the hold from a 429 answer; a later answer can lengthen it, never shorten it.
  // Returns the whole seconds to report.
  std::uint64_t hold_uploads(std::optional<std::uint64_t> retry_after);
  void clear_hold();
  // True (and the hold cleared) when a hold has passed.
  bool take_passed_hold();

 private:
  Clock& clock_;
  mutable std::mutex mutex_;
  std::optional<SteadyTime> until_;
};

// The hold of this process, on the system clock.
UploadLimit& upload_limit();

// Whole seconds of a remaining time.
std::uint64_t whole_seconds(std::chrono::milliseconds d);

}  // namespace tallyhawk::upload
