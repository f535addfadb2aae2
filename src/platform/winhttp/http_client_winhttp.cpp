// HTTP through WinHTTP, the system's client: the system's certificate store and proxy settings,
// no library beside the program.

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string_view>

#include "common/loopback.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

// Compares names without regard to ASCII case and returns a copy of the first match; when a header
// was sent several times, the later values are found only by walking the list.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::iequals_ascii(k, name)) return v;
  return std::nullopt;
}

namespace {

// The pieces of a URL as WinHTTP takes them: host and port go to WinHttpConnect, the path and the
// secure flag to WinHttpOpenRequest.
struct Address {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

// Gives nothing for text that WinHTTP cannot split, for a scheme other than http or https, and for
// an empty host, so callers can rely on a host and a non-empty path.
std::optional<Address> parse_address(const std::string& url) {
  const std::wstring wide = win::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A null pointer with a non-zero length makes WinHttpCrackUrl point into the given text instead
  // of copying. The parts are therefore not terminated, must be taken with their lengths, and last
  // only as long as the wide string above.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  Address a;
  a.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  a.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  a.port = parts.nPort;
  a.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The extra part holds the query, so "/a" and "?b=1" are joined to "/a?b=1".
  a.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (a.path.empty()) a.path = L"/";
  if (a.host.empty()) return std::nullopt;
  return a;
}

// The numeric addresses a name of this machine resolves to, as WinHTTP is to be given them: it
// then connects where they say and resolves nothing itself, so a hosts file or resolver that sends
// "localhost" elsewhere cannot carry the token there. Literals are given back as they are.
std::expected<std::vector<std::wstring>, std::string> plain_http_targets(const std::wstring& host) {
  std::wstring name = host;
  // An IPv6 literal stands in brackets in a URL, but the resolver takes it without them.
  if (name.size() > 2 && name.front() == L'[' && name.back() == L']') name = name.substr(1, name.size() - 2);
  // Winsock is started once per process, on the first plain http request. The result is kept, so a
  // failed start also fails every later call.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return std::unexpected(std::string("cannot resolve the name: the network is not available"));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  if (const int rc = ::GetAddrInfoW(name.c_str(), nullptr, &hints, &found); rc != 0)
    return std::unexpected("the server name could not be resolved (" + win::error_text(static_cast<DWORD>(rc)) + ")");
  std::vector<std::string> resolved;
  for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
    wchar_t text[NI_MAXHOST];
    if (::GetNameInfoW(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, NI_MAXHOST, nullptr, 0,
                       NI_NUMERICHOST) == 0)
      resolved.push_back(win::narrow(text));
  }
  ::FreeAddrInfoW(found);
  // No usable address means no request: the caller returns this error before it opens a
  // connection.
  const auto targets = net::loopback_targets(resolved);
  if (targets.empty())
    return std::unexpected(std::string("plain http is only used with this machine, and the connection went elsewhere"));
  std::vector<std::wstring> wide;
  for (const auto& t : targets) wide.push_back(win::widen(t));
  return wide;
}

// WinHTTP's own codes have their texts in winhttp.dll and not in the system's table, so that range
// is looked up in the module; other codes go to error_text. The result ends with the number in
// brackets in both cases.
std::string winhttp_error(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
        ::GetModuleHandleW(L"winhttp.dll"), code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer != nullptr) text = win::narrow(std::wstring_view(buffer, n));
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
    // The texts here are used only when the module had no message for the code.
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT:
        if (text.empty()) text = "the operation timed out";
        break;
      case ERROR_WINHTTP_CANNOT_CONNECT:
        if (text.empty()) text = "could not connect to the server";
        break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        if (text.empty()) text = "the server name could not be resolved";
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
        if (text.empty()) text = "the server's certificate is not trusted";
        break;
      default:
        break;
    }
    return (text.empty() ? std::string("WinHTTP error") : text) + " (error " + std::to_string(code) + ")";
  }
  return win::error_text(code);
}

// Owns one HINTERNET, which must be closed with WinHttpCloseHandle and not with CloseHandle, so
// win::Handle cannot serve here. It can be neither copied nor moved, which leaves one owner to
// close the handle.
class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : h_(h) {}
  ~InternetHandle() {
    if (h_ != nullptr) ::WinHttpCloseHandle(h_);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  HINTERNET get() const { return h_; }
  // Closes the old handle before it takes the new one; the loop over addresses in send relies on
  // this when it tries again.
  void reset(HINTERNET h) {
    if (h_ != nullptr) ::WinHttpCloseHandle(h_);
    h_ = h;
  }

 private:
  HINTERNET h_ = nullptr;
};

// Also true for an embedded NUL, which has no place in a header either.
bool breaks_line(const std::string& v) {
  return v.find_first_of("\r\n", 0) != std::string::npos || v.find('\0') != std::string::npos;
}

// Names in a part header are quoted; a quote or a line break in them would end it early.
std::string quoted_part_value(const std::string& v) {
  // A name such as a"b becomes a%22b. Other bytes, the percent sign included, pass unchanged.
  std::string out;
  for (const char c : v) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

// Keeps one WinHTTP session for its lifetime and opens a connection and a request handle for each
// send. A send runs in a fixed order: checks, headers, body, status and headers of the answer,
// then its body. A failed step returns at once, and the handles close themselves.
class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HINTERNET session, std::chrono::milliseconds timeout) : session_(session), timeout_(timeout) {}

  std::expected<HttpResponse, std::string> send(const HttpRequest& request) override {
    // The address is judged before anything else, so a refused one costs no name lookup and no
    // connection.
    if (auto refused = refused_address(request.url)) return std::unexpected(*refused);
    // A line break in a header value would end the header and start another of the sender's
    // choosing; a token from a hand-edited settings file is no exception.
    if (request.authorization && breaks_line(*request.authorization))
      return std::unexpected(std::string("the token holds a line break and cannot be sent"));
    for (const auto& [k, v] : request.headers)
      if (breaks_line(k) || breaks_line(v)) return std::unexpected("the header " + k + " holds a line break");
    const auto address = parse_address(request.url);
    if (!address) return std::unexpected("not a valid address: " + request.url);

    // One deadline covers the whole exchange, including the retries and the transfer of both
    // bodies. With a timeout of 30 seconds and 12 already spent, the next call is given 18000 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    // Every step is given only what is left of the request's time.
    const auto remaining = [&]() -> int {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Never below 1, because WinHTTP reads a timeout of 0 as waiting without limit.
      return static_cast<int>(std::max<long long>(left.count(), 1));
    };
    const auto timed_out = [&] { return std::chrono::steady_clock::now() >= deadline; };
    // Once the deadline has passed, whatever error a call returned is reported as a timeout. The
    // code is passed in by the caller because later calls could overwrite GetLastError.
    const auto fail = [&](DWORD error) -> std::expected<HttpResponse, std::string> {
      if (timed_out() || error == ERROR_WINHTTP_TIMEOUT) return std::unexpected(winhttp_error(ERROR_WINHTTP_TIMEOUT));
      return std::unexpected(winhttp_error(error));
    };

    // Destroyed in reverse order, so on return the request handle closes before the connection it
    // belongs to.
    InternetHandle connection, handle;
    // The four values are for resolving, connecting, sending and receiving. They apply to the
    // current request handle, so this must run after it is opened, and again before each blocking
    // step because the time left shrinks.
    const auto set_timeouts = [&] {
      const int left = remaining();
      return ::WinHttpSetTimeouts(handle.get(), left, left, left, left);
    };
    // A multipart request is sent as POST whatever method the caller set.
    const std::wstring method = win::widen(request.multipart ? std::string("POST") : request.method);

    std::wstring headers;
    for (const auto& [k, v] : request.headers) headers += win::widen(k) + L": " + win::widen(v) + L"\r\n";
    std::wstring auth;
    if (request.authorization) auth = L"Authorization: " + win::widen(*request.authorization) + L"\r\n";

    std::string prefix, suffix;
    std::uint64_t total = 0;
    const std::string* body = nullptr;
    if (request.multipart) {
      const auto& part = *request.multipart;
      // Random bytes make it very unlikely that the file itself contains the boundary. In the body
      // each delimiter is the boundary with two more dashes in front, and the last one has two
      // behind it as well.
      const std::string boundary = "------------------------" + text::to_hex(random_bytes(12));
      headers += L"Content-Type: multipart/form-data; boundary=" + win::widen(boundary) + L"\r\n";
      prefix = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted_part_value(part.field_name) +
               "\"; filename=\"" + quoted_part_value(part.file_name) + "\"\r\nContent-Type: " + part.content_type +
               "\r\n\r\n";
      suffix = "\r\n--" + boundary + "--\r\n";
      // This becomes the announced length, so it must match what is written later to the byte: a
      // prefix of 180, a file of 1000 and a suffix of 56 give 1236. Any change to the prefix or
      // suffix has to be made before this line.
      total = prefix.size() + part.size + suffix.size();
    } else if (request.body) {
      body = &*request.body;
      total = body->size();
    } else if (request.method == "POST") {
      total = 0;
    }
    const std::wstring all_headers = headers + auth;
    // Plain http goes only to this machine, and straight there: a proxy would see the token in
    // clear, and so would whatever a name of this machine might be made to resolve to.
    std::vector<std::wstring> targets{address->host};
    // With https the only target is the host name itself, which the certificate is checked
    // against; it is left to WinHTTP and the session's proxy settings.
    if (!address->secure) {
      auto found = plain_http_targets(address->host);
      if (!found) return std::unexpected(found.error());
      targets = std::move(*found);
    }
    BOOL sent = FALSE;
    DWORD send_error = ERROR_SUCCESS;
    // Tries the targets in order until one takes the request. Each early exit leaves sent at
    // FALSE, so the code after the loop needs only send_error to report what happened.
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // This only prepares a handle; the network connection is made in WinHttpSendRequest, which
      // is why a refused connection shows up there.
      connection.reset(::WinHttpConnect(session_.get(), targets[i].c_str(), address->port, 0));
      if (connection.get() == nullptr) {
        send_error = ::GetLastError();
        break;
      }
      handle.reset(::WinHttpOpenRequest(connection.get(), method.c_str(), address->path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        address->secure ? WINHTTP_FLAG_SECURE : 0));
      if (handle.get() == nullptr) {
        send_error = ::GetLastError();
        break;
      }
      // With redirects disabled, a 3xx answer comes back to the caller like any other answer, and
      // the Authorization header is not repeated to the place it names.
      DWORD feature = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
      ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
      if (!address->secure) {
        // Overrides the session's proxy for this request. If that fails the request is given up,
        // since sending it anyway could take it through the proxy.
        WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
        if (!::WinHttpSetOption(handle.get(), WINHTTP_OPTION_PROXY, &direct, sizeof direct)) {
          send_error = ::GetLastError();
          break;
        }
      }
      set_timeouts();
      // Only the headers go out here, together with the announced length; the body follows through
      // WinHttpWriteData.
      sent = ::WinHttpSendRequest(handle.get(), all_headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : all_headers.c_str(),
                                  static_cast<DWORD>(all_headers.size()), WINHTTP_NO_REQUEST_DATA, 0,
                                  total > 0xFFFFFFFFull ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH
                                                        : static_cast<DWORD>(total),
                                  0);
      send_error = ::GetLastError();
      // Nothing has left when the connection is refused: the next address of this machine may listen.
      if (sent || send_error != ERROR_WINHTTP_CANNOT_CONNECT || timed_out()) break;
    }
    // The token stays in memory no longer than the request needs it.
    if (!auth.empty()) ::SecureZeroMemory(auth.data(), auth.size() * sizeof(wchar_t));
    std::wstring copy = all_headers;
    ::SecureZeroMemory(copy.data(), copy.size() * sizeof(wchar_t));
    if (!sent) return fail(send_error);

    // Sends a block in pieces of at most 64 KiB, so that the deadline is checked and the timeouts
    // are renewed between them: 150 KiB goes out as 64, 64 and 22. It advances by what was really
    // written, and returns an error code for fail.
    const auto write = [&](const char* data, std::size_t size) -> DWORD {
      while (size > 0) {
        if (timed_out()) return ERROR_WINHTTP_TIMEOUT;
        set_timeouts();
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 64 * 1024));
        if (!::WinHttpWriteData(handle.get(), data, chunk, &written)) return ::GetLastError();
        data += written;
        size -= written;
      }
      return ERROR_SUCCESS;
    };
    if (request.multipart) {
      const auto& part = *request.multipart;
      if (DWORD e = write(prefix.data(), prefix.size()); e != ERROR_SUCCESS) return fail(e);
      // The file part is read from the disk as it is sent; it is never held whole in memory
      // (unless the caller already holds it).
      std::uint64_t left = part.size;
      char buffer[64 * 1024];
      while (left > 0) {
        // Never asks for more than was announced, so a file that has grown since its size was
        // taken is cut at that size.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer));
        bool failed = false;
        const std::size_t got = read_part(part, buffer, want, failed);
        // Bytes are still owed at this point, so an empty read, as from a file that has shrunk,
        // cannot count as the end. The request is abandoned rather than completed with too little.
        if (got == 0) return std::unexpected(std::string("could not read the file being sent"));
        // The callback sees each block before it is written, so it may have seen bytes that were
        // never sent if the write then fails.
        if (part.on_read) part.on_read(buffer, got);
        if (DWORD e = write(buffer, got); e != ERROR_SUCCESS) return fail(e);
        left -= got;
      }
      if (DWORD e = write(suffix.data(), suffix.size()); e != ERROR_SUCCESS) return fail(e);
    } else if (body != nullptr) {
      if (DWORD e = write(body->data(), body->size()); e != ERROR_SUCCESS) return fail(e);
    }

    // The body must be complete by now: this call ends the request and waits for the answer, and
    // the status and headers can be read only after it.
    set_timeouts();
    if (!::WinHttpReceiveResponse(handle.get(), nullptr)) return fail(::GetLastError());

    HttpResponse response;
    DWORD status = 0, status_size = sizeof status;
    ::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX);
    response.status = static_cast<std::uint16_t>(status);
    // The first query has no buffer and only stores the needed size. WinHTTP counts that in bytes,
    // hence the divisions by the size of a wide character.
    DWORD raw_size = 0;
    ::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                          &raw_size, WINHTTP_NO_HEADER_INDEX);
    if (raw_size > 0) {
      std::wstring raw(raw_size / sizeof(wchar_t) + 1, L'\0');
      if (::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                raw.data(), &raw_size, WINHTTP_NO_HEADER_INDEX)) {
        raw.resize(raw_size / sizeof(wchar_t));
        const std::string lines = win::narrow(raw);
        std::size_t start = lines.find("\r\n");  // past the status line
        // Start rests on the line break before the next header. In "HTTP/1.1 200 OK\r\nA:
        // 1\r\n\r\n" it is first 15, the line runs from 17 to 21, and start moves to 21. The empty
        // last line has no colon and adds nothing.
        while (start != std::string::npos && start + 2 < lines.size()) {
          start += 2;
          const std::size_t end = lines.find("\r\n", start);
          const std::string_view line =
              std::string_view(lines).substr(start, end == std::string::npos ? std::string::npos : end - start);
          // Splits at the first colon only, so a value may hold colons itself. Repeated names stay
          // separate entries in the order received.
          const auto colon = line.find(':');
          if (colon != std::string_view::npos)
            response.headers.emplace_back(std::string(text::trim(line.substr(0, colon))),
                                          std::string(text::trim(line.substr(colon + 1))));
          start = end;
        }
      }
    }

    // Only a successful answer goes to the callback. An error answer is collected in response.body
    // even when a callback is set, so its text does not end up in the caller's download.
    const bool stream = request.on_body && response.status >= 200 && response.status < 300;
    char buffer[64 * 1024];
    for (;;) {
      if (timed_out()) return fail(ERROR_WINHTTP_TIMEOUT);
      set_timeouts();
      DWORD n = 0;
      if (!::WinHttpReadData(handle.get(), buffer, sizeof buffer, &n)) return fail(::GetLastError());
      // A successful read of zero bytes is how WinHTTP marks the end of the body.
      if (n == 0) break;
      if (stream) {
        // The callback can stop the transfer by returning false. What it received before that is
        // not taken back.
        if (!request.on_body(buffer, n)) return std::unexpected(std::string("the transfer was stopped"));
      } else if (response.body.size() + n > request.max_body_bytes) {
        // Closing the request handle on return drops the rest unread.
        std::string().swap(response.body);
        // This is not a failed send: the caller gets the status and headers with an empty body,
        // and must look at body_error to tell it from an answer that had none. With a limit of
        // 100, 90 bytes held and 20 more read end here, while exactly 100 are accepted.
        response.body_error = answer_too_large(request.max_body_bytes);
        return response;
      } else {
        response.body.append(buffer, n);
      }
    }
    return response;
  }

 private:
  // Owned by the client and used by every request.
  InternetHandle session_;
  // The time for one whole send, not for a single step.
  std::chrono::milliseconds timeout_;
};

}  // namespace

// Plain HTTP would show the account's token to the network; it is allowed only to this
// machine (the local development site).
std::optional<std::string> refused_address(const std::string& url) {
  // Judges only the name in the URL. For plain http, send still checks the addresses the name
  // resolves to in plain_http_targets, because a local name can be made to point elsewhere.
  const auto address = parse_address(url);
  if (!address) return "not a valid address: " + url;
  if (!address->secure && !net::is_loopback_name(win::narrow(address->host)))
    return std::string("plain http is only used with this machine; use https://");
  return std::nullopt;
}

// The timeout is not set on the session; the client applies it to each request as a deadline. The
// new client takes over the session and closes it when it is destroyed.
std::expected<std::unique_ptr<HttpClient>, std::string> make_http_client(std::string user_agent,
                                                                         std::chrono::milliseconds timeout) {
  const std::wstring agent = win::widen(user_agent);
  HINTERNET session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  // Before Windows 8.1 (and in some Wine versions) only the older proxy setting is known.
  if (session == nullptr)
    session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return std::unexpected("cannot create an HTTP client: " + winhttp_error(::GetLastError()));
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
  protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
  // A system that does not know TLS 1.3 refuses the whole set and not just the unknown bit, so the
  // option is set again with TLS 1.2 alone.
  if (!::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    ::WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return std::make_unique<WinHttpClient>(session, timeout);
}

}  // namespace tallyhawk::platform
