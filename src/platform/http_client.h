#pragma once
// A blocking HTTP(S) client. A client is built for one operation and dropped after it;
// nothing is pooled between operations.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyhawk::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The most of an answer's body kept in memory, unless a request says otherwise. Every answer the
// program reads whole is small; a site that sends more is broken or hostile, and the read stops
// as soon as the limit is passed instead of holding whatever arrives.
inline constexpr std::uint64_t kMaxAnswerBytes = 4u << 20;

// "the answer is larger than 4 MiB": why a body was not kept.
inline std::string answer_too_large(std::uint64_t limit) {
  if (limit >= (1u << 20) && limit % (1u << 20) == 0)
    return "the answer is larger than " + std::to_string(limit >> 20) + " MiB";
  return "the answer is larger than " + std::to_string(limit) + " bytes";
}

// One file sent as the only part of a multipart/form-data body, streamed from `file`, or from
// `bytes` when there is no file (a finished match kept in memory because the disk is full).
struct MultipartFile {
  std::string field_name;
  std::string file_name;
  std::string content_type;
  std::FILE* file = nullptr;  // owned by the caller, read from its current position
  std::string_view bytes;     // used when `file` is null; owned by the caller
  std::uint64_t size = 0;
  // Sees every byte of the file as it is read to be sent, in order, so the caller can tell
  // exactly what went out (the file may change while it is sent).
  std::function<void(const char* data, std::size_t size)> on_read;
  // How far `bytes` has been read; a request is sent once, so the clients move it as they read.
  mutable std::size_t bytes_read = 0;
};

// Reads up to `n` more bytes of the part into `buffer`; 0 at the end, and on a read error with
// `failed` set.
inline std::size_t read_part(const MultipartFile& part, char* buffer, std::size_t n, bool& failed) {
  failed = false;
  if (part.file != nullptr) {
    const std::size_t got = std::fread(buffer, 1, n, part.file);
    failed = got == 0 && std::ferror(part.file) != 0;
    return got;
  }
  const std::size_t got = std::min(n, part.bytes.size() - std::min(part.bytes_read, part.bytes.size()));
  part.bytes.copy(buffer, got, part.bytes_read);
  part.bytes_read += got;
  return got;
}

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Sent as "Authorization"; kept out of every diagnostic output.
  std::optional<std::string> authorization;
  std::optional<std::string> body;  // sent with the headers' Content-Type
  std::optional<MultipartFile> multipart;
  // When set, the body of a 2xx answer is passed here in pieces instead of being kept;
  // returning false stops the transfer.
  std::function<bool(const char* data, std::size_t size)> on_body;
  // Limit of a body kept in memory (every body not given to `on_body`, error answers included);
  // `on_body` sets its own.
  std::uint64_t max_body_bytes = kMaxAnswerBytes;
};

struct HttpResponse {
  std::uint16_t status = 0;
  Headers headers;
  std::string body;
  // Set when the body was larger than the request's limit: its reading stopped there and `body`
  // is empty. Status and headers are those of the answer.
  std::optional<std::string> body_error;
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // An answer with any status, or the client's text for why none arrived.
  virtual std::expected<HttpResponse, std::string> send(const HttpRequest& request) = 0;
};

// Why the client will not send to `url` at all (plain http to another machine, an address it
// cannot parse), or nothing. Such an address fails the same way every time: callers treat it
// as final rather than retrying.
std::optional<std::string> refused_address(const std::string& url);

// `timeout` covers connecting, sending and receiving the whole answer of each request.
std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client(std::string user_agent,
                                                                         std::chrono::milliseconds timeout);

}  // namespace tallyhawk::platform
