/*
 * Builds the requests sent to the site and turns each outcome into a status with a body.
 * site_request loads the configuration on every call, then puts the address, token and form body
 * together with the helpers below. A failure before a complete answer becomes status 0 with a JSON
 * body of the shape error_text reads, so a caller can hand it either a site error or a transport
 * failure. classify_status and parse_retry_after work on values the caller passes in, and no
 * function here keeps state of its own between calls.
 */
#include "site/site_client.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "shell/config.h"
#include "shell/package.h"

namespace tallyhawk::site {

namespace {
// The view points at a string literal, so it stays valid after the call. Codes without a case, 0
// among them, get the default text and are not an error.
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}
}  // namespace

// No slash is put between the two parts, so `path` has to bring its own: a base ending in "api//"
// with "/runs" ends in "api/runs", but with "runs" it would end in "apiruns".
std::string request_address(std::string_view base_url, std::string_view path) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + std::string(path);
}

std::string bearer(std::string_view token) {
  return "Bearer " + std::string(token);
}

// Fields are written in the order given and repeated names are kept; an empty list gives an empty
// string.
std::string form_encode(const FormFields& fields) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  auto encode = [&](std::string_view s) {
    // The bytes must be unsigned: a negative char would make `c >> 4` a negative index into `hex`.
    // Text beyond ASCII is escaped byte by byte, so the UTF-8 bytes C3 A9 become "%C3%A9".
    for (unsigned char c : s) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
          c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        // A literal plus sign falls to the branch below and becomes "%2B", which keeps it distinct
        // from a space.
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0xF];
      }
    }
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += '&';
    encode(fields[i].first);
    out += '=';
    encode(fields[i].second);
  }
  return out;
}

std::string status_text(std::uint16_t status) {
  return "HTTP " + std::to_string(status) + " " + std::string(reason_phrase(status));
}

std::string error_text(std::uint16_t status, std::string_view body) {
  // With exceptions switched off, a body that is not JSON (an HTML page, an empty string) yields a
  // discarded value; is_object() is then false and the status text is used.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_object()) {
    const auto it = json.find("message");
    // A `message` of another type, such as null or a number, counts as absent. An empty string is
    // still a message and is returned empty.
    if (it != json.end() && it->is_string()) {
      // Shown to the player, journaled and logged: a site's message is a sentence, not a file.
      const auto& message = it->get_ref<const std::string&>();
      if (message.size() <= kErrorTextBytes) return message;
      // The ellipsis is added after the cut, so the result can be slightly longer than
      // kErrorTextBytes.
      return std::string(text::cut_at_character(message, kErrorTextBytes)) + "\u2026";
    }
  }
  return status_text(status);
}

std::string transport_failure_body(std::string_view message) {
  // dump() throws on invalid UTF-8, so the message has to be cleaned before it goes into the JSON
  // value.
  return nlohmann::json{{"message", text::sanitize_utf8(message)}}.dump();
}

// The single codes have to be tested before the 400 to 499 range, which would otherwise claim
// them: 429 is rate_limited while 404 is final_failure. Whatever is left is transient: status 0,
// 1xx, 3xx and 5xx.
StatusClass classify_status(std::uint16_t status) {
  if (status >= 200 && status <= 299) return StatusClass::success;
  if (status == 401 || status == 403) return StatusClass::rejected;
  if (status == 409) return StatusClass::not_linked;
  if (status == 429) return StatusClass::rate_limited;
  if (status >= 400 && status <= 499) return StatusClass::final_failure;
  return StatusClass::transient;
}

std::optional<std::uint64_t> parse_retry_after(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  // This runs before the trim, so a line break at either end rejects the value instead of being
  // stripped.
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  const auto trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  // A number too large for 64 bits is still a number of seconds: it saturates, and the
  // hold's cap does the rest.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t seconds = 0;
  for (char c : trimmed) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The limit is tested before multiplying, because unsigned arithmetic would wrap silently. At
    // 1844674407370955161 a next digit 5 gives exactly the maximum, while a 6 saturates. Once
    // saturated the value stays there, yet the loop goes on, so a later non-digit still rejects
    // the whole value.
    seconds = seconds > (kMax - digit) / 10 ? kMax : seconds * 10 + digit;
  }
  return seconds;
}

// `fields` are used for "POST" only and ignored otherwise. The comparison is exact: "post" in
// lower case leaves the request's default method in place.
SiteResponse site_request(std::string_view method, std::string_view path, const FormFields& fields) {
  const Config config = Config::load();
  auto client = platform::make_http_client(user_agent(), kRequestTimeout);
  // Status 0 marks failures on this side of the connection, so callers need no separate error
  // channel.
  if (!client) return {0, transport_failure_body(client.error())};
  platform::HttpRequest request;
  request.url = request_address(config.api_base_url, path);
  if (config.api_token) request.authorization = bearer(*config.api_token);
  if (method == "POST") {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = form_encode(fields);
  }
  auto response = (*client)->send(request);
  if (!response) return {0, transport_failure_body(response.error())};
  // Read like a failed transfer, so that the page shows why instead of an empty answer.
  if (response->body_error) return {0, transport_failure_body(*response->body_error)};
  // A body that is not valid UTF-8 is replaced by an empty one while the status is kept;
  // error_text then falls back to the status text.
  return {response->status, text::is_valid_utf8(response->body) ? std::move(response->body) : std::string()};
}

}  // namespace tallyhawk::site
