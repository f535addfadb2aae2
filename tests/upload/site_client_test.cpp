/*
 * Checks how the site client builds addresses and form bodies, turns failures into readable text,
 * reads Retry-After and refuses certain requests. The tests that call site_request first save a
 * Config into a temporary data directory, since the call itself takes only a method and a path. A
 * refused or failed request comes back as status 0, with the reason as the message of a JSON body.
 * Further tests follow such a refusal through an upload and check how files are hashed and probed
 * for a writer.
 */
#include "site/site_client.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include <limits>
#include <thread>

#include "common/clock.h"
#include "platform/file_hold.h"
#include "shell/config.h"
#include "shell/paths.h"
#include "support/temp_dir.h"
#include "upload/limit.h"
#include "upload/replay_upload.h"
#include "upload/state.h"

namespace tallyhawk {
namespace {

TEST(SiteClient, AddressesFormsAndErrorTexts) {
  // Trailing slashes of the base are dropped, so the join has one slash however the address was
  // typed.
  EXPECT_EQ(site::request_address("https://tallyhawk.gg///", "/api/replays"),
            "https://tallyhawk.gg/api/replays");
  EXPECT_EQ(site::request_address("https://tallyhawk.gg", "/api/replays"),
            "https://tallyhawk.gg/api/replays");
  // A space becomes a plus sign, é becomes one escape for each of its two UTF-8 bytes, and an
  // empty value keeps its name and equals sign. The fields stay in the order given.
  EXPECT_EQ(site::form_encode({{"message", "a b&c=d/é"}, {"version", "0.3.13"}, {"log", ""}}),
            "message=a+b%26c%3Dd%2F%C3%A9&version=0.3.13&log=");
  EXPECT_EQ(site::form_encode({}), "");
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // The site's own message is used only when it is a JSON string; HTML, or the number 5, falls
  // back to the status line. In the last row é would take bytes 500 and 501, so the text stops
  // after the 499 letters and an ellipsis follows.
  const Case cases[] = {
      {502, "<html>Bad Gateway</html>", "HTTP 502 Bad Gateway"},
      {500, "{\"message\":\"database is down\"}", "database is down"},
      {400, "{\"message\":5}", "HTTP 400 Bad Request"},
      {599, "", "HTTP 599 <unknown status code>"},
      // A site's message is cut to a sentence's length, at a whole character.
      {500, "{\"message\":\"" + std::string(499, 'a') + "\u00e9" + std::string(1 << 20, 'b') + "\"}",
       std::string(499, 'a') + "\u2026"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(site::error_text(static_cast<std::uint16_t>(c.status), c.body), c.text) << c.body;
  // The quotes are escaped, so the body parses like an error the site sends itself.
  EXPECT_EQ(site::transport_failure_body("could not \"connect\""),
            "{\"message\":\"could not \\\"connect\\\"\"}");
}

TEST(SiteClient, RetryAfterCountsOnlyWholeSeconds) {
  EXPECT_EQ(site::parse_retry_after("120"), 120u);
  EXPECT_EQ(site::parse_retry_after("\t 7 "), 7u);
  // The date form of the header is not converted; it gives the same result as a missing header.
  EXPECT_EQ(site::parse_retry_after("Wed, 21 Oct 2026 07:28:00 GMT"), std::nullopt);
  EXPECT_EQ(site::parse_retry_after("-1"), std::nullopt);
  EXPECT_EQ(site::parse_retry_after("1.5"), std::nullopt);
  EXPECT_EQ(site::parse_retry_after(std::nullopt), std::nullopt);
}

TEST(SiteClient, TheTokenNeverTravelsOverPlainHttpToAnotherMachine) {
  testing::TempDir tmp;
  ScopedDataDir scoped(tmp.path());
  for (const char* base : {"http://tallyhawk.gg", "http://127.evil.example", "http://10.0.0.8:8080",
                           "http://localhost.evil.example", "http://127.0.0.1.evil.example"}) {
    Config c = Config::defaults();
    c.api_base_url = base;
    c.api_token = "secret";
    ASSERT_TRUE(c.save().has_value());
    const auto answer = site::site_request("GET", "/api/app/home?lang=en");
    EXPECT_EQ(answer.status, 0) << base;
    const auto body = nlohmann::json::parse(answer.body);
    EXPECT_EQ(body["message"], "plain http is only used with this machine; use https://") << base;
  }
}

#ifndef _WIN32
// A listening socket on 127.0.0.1 that answers whatever reaches it as a proxy would, and keeps it.
class FakeProxy {
 public:
  // The zeroed address leaves the port at 0, which makes the system pick a free one; getsockname
  // then reads it back. If bind or listen fails, port_ stays 0 and no thread starts, which the
  // test catches by asserting on port().
  FakeProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0) return;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      // Serves one connection at most, and the time limit ends the thread when nobody connects. If
      // accept fails, recv on -1 fails too and seen_ stays empty.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) != 1) return;
      const int c = ::accept(fd_, nullptr, nullptr);
      char buffer[4096];
      const auto n = ::recv(c, buffer, sizeof buffer, 0);
      if (n > 0) seen_.assign(buffer, static_cast<std::size_t>(n));
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n{\"x\":\"y\"}";
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  // The thread is joined before close, so it cannot touch a descriptor number that has been given
  // away, and because destroying a joinable std::thread ends the program.
  ~FakeProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // What reached the proxy; read after the request ended.
  const std::string& seen() {
    ::shutdown(fd_, SHUT_RDWR);
    // seen_ is written by the thread without a lock, so it may be read only after the join. The
    // joinable check lets the destructor run afterwards without joining twice.
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string seen_;
};

TEST(SiteClient, PlainHttpToThisMachineNeverGoesThroughAProxy) {
  testing::TempDir tmp;
  ScopedDataDir scoped(tmp.path());
  FakeProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  // A port of this machine where nothing listens: the request must fail there, not reach the proxy.
  int closed_port = 0;
  {
    // The socket closes at the end of this block. proxy still holds its own port, so the two
    // numbers differ.
    FakeProxy gone;
    closed_port = gone.port();
  }
  const std::string proxy_address = "http://127.0.0.1:" + std::to_string(proxy.port());
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) ::setenv(name, proxy_address.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  Config c = Config::defaults();
  c.api_base_url = "http://127.0.0.1:" + std::to_string(closed_port);
  c.api_token = "secret";
  ASSERT_TRUE(c.save().has_value());
  const auto answer = site::site_request("GET", "/api/app/home?lang=en");
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  // Through the proxy the answer would be status 200, so 0 together with an empty record shows the
  // request went directly.
  EXPECT_EQ(answer.status, 0) << answer.body;
  EXPECT_EQ(proxy.seen(), "");
}
#endif

// A hand-edited settings file can hold anything; a line break in the token would end the
// Authorization header and start one of the file's choosing.
TEST(SiteClient, ATokenWithALineBreakIsNeverSent) {
  testing::TempDir tmp;
  ScopedDataDir scoped(tmp.path());
  Config c = Config::defaults();
  // A loopback address passes the plain http rule, so the refusal expected below can only be about
  // the token.
  c.api_base_url = "http://127.0.0.1:9";
  c.api_token = "secret\r\nX-Other: 1";
  ASSERT_TRUE(c.save().has_value());
  const auto answer = site::site_request("GET", "/api/replays/status");
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(nlohmann::json::parse(answer.body)["message"], "the token holds a line break and cannot be sent");
}

#ifndef _WIN32  // named pipes of the file system are Linux's
TEST(ReplayHash, ANamedPipeIsRefusedInsteadOfWaitedOn) {
  testing::TempDir tmp;
  const auto fifo = tmp / "looks like a replay.rec";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer appears, and none does here; a plain
  // open would hang the test.
  const auto digest = upload::hash_file(fifo);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error(), "not a regular file");
}
#endif

TEST(SiteClient, AnyWholeNumberOfSecondsIsOneEvenBeyondSixtyFourBits) {
  // Before, more than 19 digits read as "no Retry-After" and held for 300 s instead of the cap.
  const std::string huge = "184467440737095516160000";
  // The value is 10000 times 2^64, so it stops at the largest 64-bit number instead of wrapping.
  // Leading zeros add digits but no value.
  EXPECT_EQ(site::parse_retry_after(huge), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(site::parse_retry_after("00000000000000000000120"), 120u);
  ManualClock clock;
  upload::UploadLimit hold(clock);
  EXPECT_EQ(hold.hold_uploads(site::parse_retry_after(huge)), 3600u);
}

TEST(SiteClient, AnAddressTheClientRefusesFailsTheUploadAtOnce) {
  testing::TempDir tmp;
  ScopedDataDir scoped(tmp.path());
  testing::write_file(tmp / "a.rec", "replay");
  Config c = Config::defaults();
  c.api_base_url = "http://tallyhawk.gg";
  c.api_token = "secret";
  ManualClock clock;
  const auto outcome = upload::upload_replay(c, tmp / "a.rec", clock);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, upload::UploadError::Kind::failed);
  EXPECT_EQ(outcome.error().text, "plain http is only used with this machine; use https://");
  // ManualClock records the waits asked of it, so zero means that no retry was scheduled.
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(0)) << "a refusal is not worth eight attempts";
}

#ifndef _WIN32
// Taking a lease, even for a moment, made the kernel signal this process (SIGIO, fatal by
// default) whenever another opened the file for writing. The test dies if that comes back.
TEST(HeldFile, AWriterOpeningTheFileOverAndOverNeverEndsTheProgram) {
  testing::TempDir tmp;
  const auto file = tmp / "temp.rec";
  testing::write_file(file, "match");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child leaves through _exit, so it does not run the destructors that would delete the
  // directory the parent is still using.
  if (writer == 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
      const int fd = ::open(file.c_str(), O_WRONLY);
      if (fd >= 0) ::close(fd);
    }
    ::_exit(0);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int checks = 0;
  // The result is ignored because the writer may or may not have the file open at that instant;
  // what counts is that this process survives the loop.
  while (std::chrono::steady_clock::now() < end) {
    (void)platform::is_held_by_writer(file);
    ++checks;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_GT(checks, 0);
}
#endif

}  // namespace
}  // namespace tallyhawk
