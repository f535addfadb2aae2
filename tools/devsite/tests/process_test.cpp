// The executable itself: first output line, loopback-only binding, clean
// stop on a signal, and HTTPS with a certificate made for the test.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "test_support.hpp"

namespace devsite::testing {
namespace {

// Owns one spawned server process and the read ends of its two output pipes. A field at -1 means
// there is nothing to release, so a failed assertion anywhere in a test still leaves no process or
// descriptor behind.
struct Child {
  pid_t pid = -1;
  int out = -1;  // standard output
  int err = -1;  // standard error

  // The pid check matters because kill with -1 would signal every process this user may signal,
  // and wait_exit sets pid to -1 once the child is reaped.
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
  }

  // Waits up to timeout for the child to end; returns its exit status or -1.
  int wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // WNOHANG turns the wait into a poll every 20 ms, so a child that hangs costs the timeout and
    // not the whole test run.
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        // Once reaped, the number may be given to an unrelated process, so it must not reach the
        // destructor's kill.
        pid = -1;
        // Death by signal maps to 128 plus its number, as shells do: an unhandled SIGTERM (15)
        // gives 143 and so can't pass for a clean exit of 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(20000);
    }
    return -1;
  }

  // Reads byte by byte so that nothing after the newline is consumed. The newline is dropped; at
  // end of file or on timeout the text so far is returned, possibly empty.
  std::string read_line(std::chrono::milliseconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      char c;
      ssize_t n = read(out, &c, 1);
      if (n == 1) {
        if (c == '\n') return line;
        line.push_back(c);
      } else if (n == 0) {
        return line;
      } else {
        // The pipe is non-blocking, so an error here normally means no data yet.
        usleep(10000);
      }
    }
    return line;
  }

  // This pipe blocks, so the loop ends only when the last write end closes. Call it after the
  // child has exited, or it waits as long as the server runs.
  std::string read_all_err() {
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(err, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
};

// Fills in a Child rather than returning one, because the ASSERT macros need a function that
// returns void.
void spawn(Child& child, const std::vector<std::string>& args) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv;
    std::string exe = DEVSITE_EXE;
    argv.push_back(exe.data());
    // execv wants writable char pointers, while args is const. The copies must outlive the call,
    // since argv only points into them.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers inherited from
    // the test process, and 127 differs from the status 2 expected for bad options.
    _exit(127);
  }
  // The parent must drop its write ends, or its own copies would keep the pipes open and readers
  // would never see end of file.
  close(out[1]);
  close(err[1]);
  child.out = out[0];
  child.err = err[0];
  // Only standard output becomes non-blocking: read_line needs that to honour its timeout, while
  // read_all_err relies on blocking reads.
  fcntl(child.out, F_SETFL, O_NONBLOCK);
}

// Port 0 lets the system pick a free port, so the announced line is both the thing checked and the
// only source of the address to connect to.
TEST(ProcessTest, AnnouncesItsAddressServesAndStopsOnSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Child child;
    spawn(child, {"--port", "0", "--token", "secret-token-value"});
    std::string line = child.read_line(std::chrono::seconds(10));
    ASSERT_TRUE(line.starts_with("listening on http://127.0.0.1:")) << line;
    httplib::Client cli(line.substr(std::string("listening on ").size()));
    auto res = cli.Get("/api/replays/status", {{"Authorization", "Bearer secret-token-value"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    // Exit status 0 requires the server to handle the signal; default handling would give 143 for
    // SIGTERM or 130 for SIGINT.
    kill(child.pid, signal);
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 0);
    std::string err = child.read_all_err();
    // The request log never shows tokens.
    EXPECT_EQ(err.find("secret-token-value"), std::string::npos) << err;
    EXPECT_NE(err.find("GET /api/replays/status -> 200"), std::string::npos) << err;
  }
}

// Even the name localhost must be refused, as must the IPv4 and IPv6 wildcard addresses.
TEST(ProcessTest, RefusesAddressesOtherThanLoopback) {
  for (const char* host : {"0.0.0.0", "::", "192.168.1.10", "localhost"}) {
    SCOPED_TRACE(host);
    Child child;
    spawn(child, {"--host", host, "--port", "0"});
    EXPECT_NE(child.wait_exit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(child.read_line(std::chrono::milliseconds(100)), "");
    EXPECT_NE(child.read_all_err().find("127.0.0.1 only"), std::string::npos);
  }
}

// The exact status 2 separates a rejected option from a failed exec (127) or a crash (128 or
// more).
TEST(ProcessTest, RejectsBadOptions) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"--port", "70000"},
                                                                             {"--tls-cert", "a.pem"},
                                                                             {"--bogus", "1"},
                                                                             {"--port"},
                                                                             {"--demo", "news"},
                                                                             {"--demo", "news=lots"},
                                                                             {"--account-state", "happy"}}) {
    Child child;
    spawn(child, args);
    EXPECT_EQ(child.wait_exit(std::chrono::seconds(10)), 2) << args[0];
  }
}

// Unlike the tests above, this runs the server inside the test process through SiteTest::start.
class TlsTest : public SiteTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes running in parallel out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("devsite-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                      (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() +
                      " >/dev/null 2>&1";
    // Skipping returns before start; the test body is then not run, but TearDown still is.
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a certificate here";
    start({"--tls-cert", (dir_ / "cert.pem").string(), "--tls-key", (dir_ / "key.pem").string()});
  }
  void TearDown() override {
    SiteTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(TlsTest, ServesHttpsWithTheGivenCertificate) {
  ASSERT_TRUE(url().starts_with("https://127.0.0.1:"));
  httplib::Client cli(url());
  // The certificate is self-signed, so it serves as its own authority, and its common name matches
  // the host in the URL.
  cli.set_ca_cert_path((dir_ / "cert.pem").string().c_str());
  cli.enable_server_certificate_verification(true);
  auto res = cli.Get("/api/replays/status", {{"Authorization", std::string("Bearer ") + kToken}});
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);

  // Speaks plain HTTP to the TLS port. Either no response or a status other than 200 passes, and
  // the short read timeout bounds the wait.
  httplib::Client plain("http://" + url().substr(std::string("https://").size()));
  plain.set_read_timeout(3);
  auto refused = plain.Get("/api/replays/status");
  EXPECT_TRUE(!refused || refused->status != 200);
}

}  // namespace
}  // namespace devsite::testing
