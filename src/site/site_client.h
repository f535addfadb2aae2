#pragma once
// The conventions every request to the site follows: addresses, headers, the token,
// deadlines, form bodies, error texts and status classes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_client.h"

namespace tallyhawk::site {

using FormFields = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds kRequestTimeout{20'000};
inline constexpr std::chrono::milliseconds kUploadTimeout{120'000};

struct SiteResponse {
  std::uint16_t status = 0;  // 0: no answer arrived; the body is then {"message": "..."}
  std::string body;
};

// The base address without trailing slashes, followed by `path`.
std::string request_address(std::string_view base_url, std::string_view path);

// GET (any method but "POST") or a form POST to the configured site; never interprets the status.
SiteResponse site_request(std::string_view method, std::string_view path, const FormFields& fields = {});

std::string form_encode(const FormFields& fields);

// "HTTP 500 Internal Server Error"; "HTTP 599 <unknown status code>" without a standard phrase.
std::string status_text(std::uint16_t status);

// The `message` of an error body when it has one, otherwise `status_text`.
std::string error_text(std::uint16_t status, std::string_view body);
// The most of a site's message that error_text keeps (cut at a whole character, with "…").
inline constexpr std::size_t kErrorTextBytes = 500;

// The body returned with status 0: {"message": "..."}.
std::string transport_failure_body(std::string_view message);

enum class StatusClass { success, rejected, not_linked, rate_limited, final_failure, transient };
StatusClass classify_status(std::uint16_t status);

// Whole non-negative seconds of a Retry-After value; none for a date or anything else.
std::optional<std::uint64_t> parse_retry_after(std::optional<std::string> value);

// "Bearer {token}"
std::string bearer(std::string_view token);

}  // namespace tallyhawk::site
