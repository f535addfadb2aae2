/*
 * Posts one replay to the site as a multipart form and returns the parsed answer with the SHA-256
 * of the bytes sent. Each attempt checks the source again, opens the file anew and sends it. Only
 * transport errors and statuses that no case of the switch settles lead to another attempt, after
 * a growing wait; every other outcome returns at once.
 */
#include "upload/replay_upload.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "common/strict_json.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "shell/config.h"
#include "shell/log.h"
#include "shell/package.h"
#include "site/site_client.h"

namespace tallyhawk::upload {

namespace {
// Takes whole numbers from 0 up; -1, 5.0 and "5" all give nothing.
std::optional<std::uint64_t> as_u64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

// Doubles from 2 seconds for attempt 1 to 32 for attempt 5 and stays there. The attempt must not
// be negative, as the shift would be undefined.
std::chrono::seconds retry_delay(int attempt) {
  return std::chrono::seconds(1 << std::min(attempt, 5));
}

// The two required fields must be present and of the right type, or the whole answer is refused
// with a text naming the field. Fields it does not know are ignored.
std::expected<ReplayUploadResponse, std::string> parse_upload_response(std::string_view body) {
  auto json = parse_json_strict(body);
  if (!json) return std::unexpected(json.error());
  if (!json->is_object()) return std::unexpected(std::string("expected an object"));
  ReplayUploadResponse r;
  const auto id = json->find("replayId");
  if (id == json->end()) return std::unexpected(std::string("missing field `replayId`"));
  const auto replay_id = as_u64(*id);
  if (!replay_id) return std::unexpected(std::string("invalid value for `replayId`"));
  r.replay_id = *replay_id;
  const auto existed = json->find("alreadyExisted");
  if (existed == json->end()) return std::unexpected(std::string("missing field `alreadyExisted`"));
  if (!existed->is_boolean()) return std::unexpected(std::string("invalid value for `alreadyExisted`"));
  r.already_existed = existed->get<bool>();
  // Optional: absent and null both leave the match id as it was, but a value of the wrong type
  // still refuses the answer.
  if (const auto match = json->find("matchId"); match != json->end() && !match->is_null()) {
    const auto match_id = as_u64(*match);
    if (!match_id) return std::unexpected(std::string("invalid value for `matchId`"));
    r.match_id = *match_id;
  }
  return r;
}

std::expected<ReplayUploadResponse, UploadError> upload_replay(const Config& snapshot,
                                                               const std::filesystem::path& file,
                                                               Clock& clock,
                                                               const std::filesystem::path& shown_as) {
  // The two nulls mean no bytes in memory and no check for changes, so the file is read from the
  // disk on each attempt.
  return upload_replay(snapshot, UploadSource{file, nullptr, nullptr, shown_as}, clock);
}

std::expected<ReplayUploadResponse, UploadError> upload_replay(const Config& snapshot, const UploadSource& source,
                                                               Clock& clock) {
  const std::filesystem::path& file = source.file;
  const std::filesystem::path& shown_as = source.shown_as;
  using Kind = UploadError::Kind;
  // Made once and used for all attempts; if it cannot be made, nothing is tried.
  auto client = platform::make_http_client(user_agent(), site::kUploadTimeout);
  if (!client) return std::unexpected(UploadError{Kind::failed, client.error(), std::nullopt});
  const std::string url = site::request_address(snapshot.api_base_url, "/api/replays");
  // An address the client never sends to fails identically on every attempt.
  if (auto refused = platform::refused_address(url))
    return std::unexpected(UploadError{Kind::failed, *refused, std::nullopt});
  const std::string token = snapshot.api_token.value_or("");
  // Name for the form and the messages only; the bytes still come from `file` or from memory.
  const std::filesystem::path& shown = shown_as.empty() ? file : shown_as;
  const std::string file_name = text::sanitize_utf8(shown.filename().string());

  std::string last_error;
  for (int attempt = 1; attempt <= kUploadAttempts; ++attempt) {
    // Asked before every attempt, since the source may have become something else during the wait.
    // A reason given here ends the upload without another try.
    if (source.unchanged) {
      if (auto why = source.unchanged())
        return std::unexpected(UploadError{Kind::changed, std::move(*why), std::nullopt});
    }
    // Owned by the attempt, so every return below closes the file and each retry reads from the
    // beginning.
    std::unique_ptr<std::FILE, FileCloser> stream;
    long size = -1;
    // Bytes in memory win over the path: the file is then not opened, and `stream` stays null in
    // the request.
    if (source.bytes) {
      size = static_cast<long>(source.bytes->size());
    } else {
      stream.reset(platform::open_for_reading(file));
      if (!stream) {
        const auto error = std::generic_category().message(errno);
        return std::unexpected(
            UploadError{Kind::failed, "reading " + shown.string() + ": " + error, std::nullopt});
      }
      // The size must be that of the file opened, even if the name is replaced meanwhile.
      if (std::fseek(stream.get(), 0, SEEK_END) == 0) size = std::ftell(stream.get());
      // Going back to the start matters: the stream stands at its end after measuring, and a send
      // from there would find no data.
      if (size < 0 || std::fseek(stream.get(), 0, SEEK_SET) != 0) {
        const auto error = std::generic_category().message(errno);
        return std::unexpected(
            UploadError{Kind::failed, "reading " + shown.string() + ": " + error, std::nullopt});
      }
    }

    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.authorization = site::bearer(token);
    // New for each attempt, because a failed one may already have hashed part of the content. The
    // callback below refers to it, so it must live until send returns.
    platform::Sha256 sent;
    request.multipart = platform::MultipartFile{
        "file",
        file_name,
        "application/octet-stream",
        stream.get(),
        source.bytes ? std::string_view(*source.bytes) : std::string_view(),
        static_cast<std::uint64_t>(size),
        [&sent](const char* data, std::size_t n) { sent.update(data, n); }};
    auto answer = (*client)->send(request);
    if (!answer) {
      last_error = answer.error();
    } else {
      const auto status = answer->status;
      const auto kind = site::classify_status(status);
      if (kind == site::StatusClass::success) {
        // The status already said success, so an unreadable body ends the upload as failed instead
        // of sending the replay again.
        if (answer->body_error)
          return std::unexpected(UploadError{Kind::failed, "parsing response: " + *answer->body_error, {}});
        auto parsed = parse_upload_response(answer->body);
        if (!parsed)
          return std::unexpected(UploadError{Kind::failed, "parsing response: " + parsed.error(), {}});
        // Hashed from the bytes as they were handed over for sending, so the digest describes what
        // was sent even if the file has changed since.
        const auto digest = sent.finish();
        parsed->sent_digest =
            text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
        return *parsed;
      }
      const auto retry_after = site::parse_retry_after(answer->header("Retry-After"));
      std::string message = site::error_text(status, answer->body);
      switch (kind) {
        case site::StatusClass::rejected:
          return std::unexpected(UploadError{Kind::rejected, message, {}});
        case site::StatusClass::not_linked:
          return std::unexpected(UploadError{Kind::not_linked, message, {}});
        case site::StatusClass::rate_limited:
          // The only outcome that passes on the site's Retry-After, so the caller can tell how
          // long to hold.
          return std::unexpected(UploadError{Kind::rate_limited, message, retry_after});
        case site::StatusClass::final_failure:
          // The extra true tells this failure from one where the attempts ran out: the site gave a
          // final answer.
          return std::unexpected(UploadError{Kind::failed, message, {}, true});
        // The remaining statuses only record their message and go on to the wait below.
        default:
          last_error = std::move(message);
      }
    }
    // Not held through the wait: on Windows an open file cannot be deleted or renamed, and the
    // player or the game may want to do either in the meantime.
    stream.reset();
    // After the last attempt there is no wait and no line announcing a retry.
    if (attempt == kUploadAttempts) break;
    const auto delay = retry_delay(attempt);
    log_line("upload attempt " + std::to_string(attempt) + "/" + std::to_string(kUploadAttempts) + " for " +
             shown.string() + " failed (" + last_error + "), retrying in " + std::to_string(delay.count()) +
             "s");
    clock.sleep_for(delay);
  }
  // Reports the error of the last attempt; earlier ones are found only in the log.
  return std::unexpected(UploadError{Kind::failed, last_error, std::nullopt});
}

}  // namespace tallyhawk::upload
