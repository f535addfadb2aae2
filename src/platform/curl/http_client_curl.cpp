/*
 * Sends HTTP requests through one reusable libcurl easy handle. A request is first checked for its
 * address and for line breaks in its headers, then turned into curl options and run to its end on
 * the calling thread. While it runs, libcurl calls back into a Transfer on the stack of send,
 * which collects status, headers and body and notes why a callback stopped the transfer. Those
 * notes are read afterwards to choose between a response and an error text. Since the handle is
 * shared by successive calls, one client must not send from two threads at once.
 */
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "common/loopback.h"
#include "common/text.h"
#include "platform/http_client.h"

namespace tallyhawk::platform {

// Names are compared without regard to ASCII case. When a header was sent several times, the first
// one received is returned.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::iequals_ascii(k, name)) return v;
  return std::nullopt;
}

namespace {
// libcurl's global setup has to come before other use of the library. call_once makes threads that
// create their first clients together wait until it is done.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of a single send. libcurl reports only a general error code when a callback stops it, so
// the three flags record which callback did so and why.
struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  bool stopped_by_receiver = false;
  bool too_large = false;
  bool not_loopback = false;
};

// Runs once the connection stands and gets the peer's actual IP address, so a name such as
// localhost that resolves elsewhere is caught here. A missing address counts as not loopback.
int only_to_loopback(void* user, char* ip, char*, int, int) {
  if (ip != nullptr && net::is_loopback_ip(ip)) return CURL_PREREQFUNC_OK;
  static_cast<Transfer*>(user)->not_loopback = true;
  return CURL_PREREQFUNC_ABORT;
}

// Called once per header line. Any return value other than the full byte count would make libcurl
// abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue or a redirect) starts the headers afresh.
    t->response.headers.clear();
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->response.headers.emplace_back(std::string(text::trim(line.substr(0, colon))),
                                     std::string(text::trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Only a 2xx body is streamed to the receiver. An error page is collected in response.body
  // instead, so it never ends up in what the receiver is writing. This relies on the status
  // already set by the header callback.
  if (t->request->on_body && t->response.status >= 200 && t->response.status < 300) {
    if (!t->request->on_body(data, n)) {
      t->stopped_by_receiver = true;
      return 0;
    }
    return n;
  }
  // The limit is inclusive: with a maximum of 100 and 90 bytes held, a block of 10 is taken and
  // one of 11 stops the transfer.
  if (t->response.body.size() + n > t->request->max_body_bytes) {
    // Ends the transfer at once: the rest is never read.
    t->too_large = true;
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

}  // namespace

// Plain HTTP would show the account's token to the network; it is allowed only to this
// machine (the local development site).
std::optional<std::string> refused_address(const std::string& url) {
  // Returns the reason for a refusal, or nothing when the address may be used. libcurl's own
  // parser does the splitting, so the host checked here is the one it would connect to. With flags
  // 0, an address without a scheme is refused as invalid.
  CURLU* parsed = curl_url();
  std::optional<std::string> refusal;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    refusal = "not a valid address: " + url;
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed, CURLUPART_HOST, &host, 0);
    const std::string s = scheme != nullptr ? scheme : "";
    const std::string h = host != nullptr ? text::to_lower_ascii(host) : "";
    if (s == "http" && !net::is_loopback_name(h)) refusal = "plain http is only used with this machine; use https://";
    // The strings belong to libcurl and must go back through curl_free, which accepts null.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return refusal;
}

namespace {

size_t read_file_part(char* buffer, size_t size, size_t count, void* arg) {
  const auto* part = static_cast<const MultipartFile*>(arg);
  bool failed = false;
  // A return of 0 means the end of the data to libcurl, so a read error needs the separate flag to
  // abort the upload rather than end it early.
  const size_t n = read_part(*part, buffer, size * count, failed);
  if (failed) return CURL_READFUNC_ABORT;
  if (n > 0 && part->on_read) part->on_read(buffer, n);
  return n;
}

class CurlHttpClient final : public HttpClient {
 public:
  // Takes ownership of the handle, which the destructor releases.
  CurlHttpClient(CURL* curl, std::string user_agent, std::chrono::milliseconds timeout)
      : curl_(curl), user_agent_(std::move(user_agent)), timeout_(timeout) {}
  ~CurlHttpClient() override { curl_easy_cleanup(curl_); }

  std::expected<HttpResponse, std::string> send(const HttpRequest& request) override {
    if (auto refused = refused_address(request.url)) return std::unexpected(*refused);
    // A line break in a header value would end the header and start another of the sender's
    // choosing; a token from a hand-edited settings file is no exception.
    const auto breaks_line = [](const std::string& v) { return v.find_first_of("\r\n", 0) != std::string::npos ||
                                                               v.find('\0') != std::string::npos; };
    // NUL is refused along with CR and LF because libcurl takes header lines as C strings and
    // would drop everything after it.
    if (request.authorization && breaks_line(*request.authorization))
      return std::unexpected(std::string("the token holds a line break and cannot be sent"));
    for (const auto& [k, v] : request.headers)
      if (breaks_line(k) || breaks_line(v)) return std::unexpected("the header " + k + " holds a line break");
    // Clears the options of the previous send, including pointers to its Transfer, header list and
    // error buffer, which no longer exist. Open connections survive the reset and can be reused.
    curl_easy_reset(curl_);
    Transfer transfer;
    transfer.request = &request;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, user_agent_.c_str());
    // Limits the whole transfer, body included, not just connecting.
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back to the caller as a 3xx response. The address check above has covered
    // only the request's own URL, not a redirect target.
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    // Certificates are always verified; SSL_CERT_FILE names extra trust the usual way.
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0')
      curl_easy_setopt(curl_, CURLOPT_CAINFO, ca);
    if (text::starts_with_icase(request.url, "http:")) {
      // Plain http goes only to this machine, and straight there: a proxy (http_proxy) would see
      // the token in clear, and so would whatever a name resolved to. Checked once connected,
      // before a byte of the request is sent.
      curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
      curl_easy_setopt(curl_, CURLOPT_PREREQFUNCTION, only_to_loopback);
      curl_easy_setopt(curl_, CURLOPT_PREREQDATA, &transfer);
    }
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &transfer);

    curl_slist* headers = nullptr;
    // curl_slist_append copies the string, so the temporary may go at once.
    for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    std::string auth;
    if (request.authorization) {
      auth = "Authorization: " + *request.authorization;
      headers = curl_slist_append(headers, auth.c_str());
    }
    // libcurl would otherwise wait for a "100 Continue" before sending a large body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);

    curl_mime* mime = nullptr;
    // A multipart request is sent as a POST whatever request.method says.
    if (request.multipart) {
      const auto& part_spec = *request.multipart;
      mime = curl_mime_init(curl_);
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, part_spec.field_name.c_str());
      curl_mime_filename(part, part_spec.file_name.c_str());
      curl_mime_type(part, part_spec.content_type.c_str());
      // The part is read on demand during curl_easy_perform, so request must stay alive until
      // then. With no seek callback, libcurl cannot rewind it to send it again.
      curl_mime_data_cb(part, static_cast<curl_off_t>(part_spec.size), read_file_part, nullptr, nullptr,
                        const_cast<MultipartFile*>(&part_spec));
      curl_easy_setopt(curl_, CURLOPT_MIMEPOST, mime);
    } else if (request.method == "POST") {
      const std::string& body = request.body ? *request.body : empty_;
      curl_easy_setopt(curl_, CURLOPT_POST, 1L);
      // The size must be set before COPYPOSTFIELDS, which copies that many bytes. Otherwise
      // libcurl would measure with strlen and cut a body at its first NUL.
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl_, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else if (request.method != "GET") {
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    // Route the body by status: libcurl calls the header callback for the status line first.
    curl_easy_setopt(
        curl_, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
          auto* t = static_cast<Transfer*>(user);
          std::string_view line(data, size * count);
          if (line.starts_with("HTTP/")) {
            // In "HTTP/1.1 404 Not Found" the space is at index 8, so the number is read from
            // index 9 and gives 404.
            const auto space = line.find(' ');
            if (space != std::string_view::npos)
              t->response.status = static_cast<std::uint16_t>(std::atoi(line.data() + space + 1));
          }
          return on_header(data, size, count, user);
        });

    const CURLcode rc = curl_easy_perform(curl_);
    // The list and the mime structure must outlive curl_easy_perform, as the handle only points to
    // them.
    curl_slist_free_all(headers);
    if (mime != nullptr) curl_mime_free(mime);
    std::memset(auth.data(), 0, auth.size());
    // Must come before the general error check: an answer over the limit still yields a response
    // with its status and headers, but with body_error in place of the body.
    if (rc != CURLE_OK && transfer.too_large) {
      long status = 0;
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
      transfer.response.status = static_cast<std::uint16_t>(status);
      std::string().swap(transfer.response.body);
      transfer.response.body_error = answer_too_large(request.max_body_bytes);
      return std::move(transfer.response);
    }
    if (rc != CURLE_OK) {
      if (transfer.stopped_by_receiver) return std::unexpected(std::string("the transfer was stopped"));
      if (transfer.not_loopback)
        return std::unexpected(
            std::string("plain http is only used with this machine, and the connection went elsewhere"));
      return std::unexpected(describe(rc, error));
    }
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<std::uint16_t>(status);
    return std::move(transfer.response);
  }

 private:
  std::string describe(CURLcode rc, const char* error) const {
    std::string text = curl_easy_strerror(rc);
    if (error[0] != '\0') text += ": " + without_elapsed_time(error);
    return text;
  }

  // curl says how long a failed attempt took ("... port 443 after 3 ms: ..."); the same failure
  // must read the same each time, or the log takes every retry for a new event.
  static std::string without_elapsed_time(std::string detail) {
    // "port 443 after 3 ms: refused" becomes "port 443: refused". Where no digits or no known unit
    // follow, the text stays and the search goes on.
    static constexpr std::string_view kAfter = " after ";
    for (std::size_t at = detail.find(kAfter); at != std::string::npos; at = detail.find(kAfter, at + 1)) {
      std::size_t end = at + kAfter.size();
      const std::size_t digits = end;
      while (end < detail.size() && detail[end] >= '0' && detail[end] <= '9') ++end;
      if (end == digits) continue;
      const std::string_view rest = std::string_view(detail).substr(end);
      for (std::string_view unit : {" milliseconds", " ms"}) {
        if (rest.starts_with(unit)) {
          detail.erase(at, end + unit.size() - at);
          // The erase has changed the text that rest points into, so the loop must not test
          // another unit.
          break;
        }
      }
    }
    return detail;
  }

  CURL* curl_;
  std::string user_agent_;
  std::chrono::milliseconds timeout_;
  const std::string empty_;
};
}  // namespace

std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client(std::string user_agent,
                                                                         std::chrono::milliseconds timeout) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(std::string("cannot create an HTTP client"));
  return std::make_unique<CurlHttpClient>(curl, std::move(user_agent), timeout);
}

}  // namespace tallyhawk::platform
