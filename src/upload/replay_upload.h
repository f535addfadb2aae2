#pragma once
// Sends one replay file to the site, retrying transient failures on a fixed schedule.

#include <cstdint>
#include <expected>
#include <filesystem>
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
  enum class Kind { rejected, not_linked, rate_limited, failed };
  Kind kind = Kind::failed;
  std::string text;
  std::optional<std::uint64_t> retry_after;  // rate_limited only
  // failed only: the site refused this content itself (a 4xx answer), so sending the same
  // bytes again is pointless; otherwise the failure may pass (the site down, the network).
  bool refused = false;
};

inline constexpr int kUploadAttempts = 8;

// Sends `file`; the site and the retry lines see it as `shown_as` when that is given (the
// worker sends a private snapshot of a replay under the replay's own name).
std::expected<ReplayUploadResponse, UploadError> upload_replay(const Config& snapshot,
                                                               const std::filesystem::path& file,
                                                               Clock& clock,
                                                               const std::filesystem::path& shown_as = {});

std::expected<ReplayUploadResponse, std::string> parse_upload_response(std::string_view body);

// 2, 4, 8, 16, 32, 32, 32 seconds after attempts 1 to 7.
std::chrono::seconds retry_delay(int attempt);

}  // namespace tallyhawk::upload
