#pragma once
// Sends one replay file to the site, retrying transient failures on a fixed schedule.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace tallyhawk {
struct Config;
}

namespace tallyhawk::upload {

struct ReplayUploadResponse {
  std::uint64_t replay_id = 0;
  std::optional<std::uint64_t> match_id;
  bool already_existed = false;
  // Not part of the answer: the SHA-256 of the bytes that this attempt actually sent, which is
  // what the site now has, whatever the file holds by now.
  std::string sent_digest;
};

struct UploadError {
  // changed: the replay is no longer what was hashed (written further, reused by the next match,
  // held by the game again, deleted) and nothing was sent for it; it is seen again when quiet.
  enum class Kind { rejected, not_linked, rate_limited, failed, changed };
  Kind kind = Kind::failed;
  std::string text;
  std::optional<std::uint64_t> retry_after;  // rate_limited only
  // failed only: the site refused this content itself (a 4xx answer), so sending the same
  // bytes again is pointless; otherwise the failure may pass (the site down, the network).
  bool refused = false;
};

inline constexpr int kUploadAttempts = 8;

// What one upload sends. Every attempt must send the same content: a file is opened anew for
// each attempt, so before each one `unchanged` (when given) says whether it still holds what was
// hashed, and an attempt that would send anything else is not made.
struct UploadSource {
  std::filesystem::path file;
  // Sent instead of `file` when set: a finished match kept in memory.
  std::shared_ptr<const std::string> bytes;
  // Why the file no longer holds what was hashed, or nothing. Called from the sending thread.
  std::function<std::optional<std::string>()> unchanged;
  // The site and the log lines see the replay under this name (the worker sends a private copy
  // of a replay under the replay's own name); `file` when empty.
  std::filesystem::path shown_as;
};

std::expected<ReplayUploadResponse, UploadError> upload_replay(const Config& snapshot, const UploadSource& source,
                                                               Clock& clock);
// Sends `file`; the site and the retry lines see it as `shown_as` when that is given.
std::expected<ReplayUploadResponse, UploadError> upload_replay(const Config& snapshot,
                                                               const std::filesystem::path& file,
                                                               Clock& clock,
                                                               const std::filesystem::path& shown_as = {});

std::expected<ReplayUploadResponse, std::string> parse_upload_response(std::string_view body);

// 2, 4, 8, 16, 32, 32, 32 seconds after attempts 1 to 7.
std::chrono::seconds retry_delay(int attempt);

}  // namespace tallyhawk::upload
