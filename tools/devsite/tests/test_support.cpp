/*
 * Runs a SiteServer on a background thread inside the test process and gives tests short helpers
 * for talking to it. start passes its arguments through the same kind of option list a command
 * line would supply, creates the server and then launches the thread; stop undoes this in reverse.
 * The request helpers build a new client for each call from the current url, so they follow the
 * server across restarts. The control helpers also depend on the secret that the latest start
 * stored.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "options.hpp"
#include "util.hpp"

namespace devsite::testing {

// O_EXCL refuses an existing file and mode 0600 keeps the secret readable by its owner only. The
// caller must delete the file. Failures use EXPECT because ASSERT can't be used in a function that
// returns a value.
std::string write_secret_file(const std::string& secret) {
  const auto path = std::filesystem::path(::testing::TempDir()) / ("devsite-secret-" + random_hex(8));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  EXPECT_GE(fd, 0) << path;
  const std::string line = secret + "\n";
  EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(fd);
  return path.string();
}

// May be called repeatedly in one test, since it stops any earlier server first. Extra arguments
// follow the defaults.
void SiteTest::start(const std::vector<std::string>& extra_args, bool with_secret) {
  stop();
  std::vector<std::string> args = {"--port",
                                   "0",
                                   "--quiet",
                                   "--token",
                                   std::string(kToken) + ":linked",
                                   "--token",
                                   std::string(kUnlinkedToken) + ":unlinked",
                                   "--token",
                                   std::string(kNotOnSiteToken) + ":notonsite"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::string secret_file;
  // Each start makes a new secret, so a control client built before a restart no longer matches.
  secret_ = with_secret ? random_hex(16) : "";
  if (with_secret) {
    secret_file = write_secret_file(secret_);
    args.insert(args.end(), {"--control-secret-file", secret_file});
  }
  auto [options, error] = parse_options(args);
  // Removed before the error check so that a failed parse leaves no file behind. Nothing may read
  // the file after parse_options.
  if (!secret_file.empty()) std::filesystem::remove(secret_file);
  ASSERT_TRUE(options) << error;
  server_ = SiteServer::create(*options, error);
  ASSERT_TRUE(server_) << error;
  // The thread uses this fixture's server_, so stop must join it before either is destroyed.
  thread_ = std::thread([this] { server_->run(); });
}

// The order matters: stop lets run return, join waits for that, and only then may the server be
// destroyed. Both checks make it harmless to call with nothing running.
void SiteTest::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

httplib::Client SiteTest::client() const {
  httplib::Client cli(url());
  cli.set_connection_timeout(5);
  cli.set_read_timeout(20);
  return cli;
}

httplib::Client SiteTest::control_client() const {
  httplib::Client cli = client();
  cli.set_default_headers({{"X-Control-Secret", secret_}});
  return cli;
}

// Without a response it returns a null value, and a body that isn't JSON gives a discarded one;
// neither throws here.
json SiteTest::control(const std::string& path, const json& body) {
  auto res = control_client().Post("/__control/" + path, body.dump(), "application/json");
  EXPECT_TRUE(res) << "control " << path;
  if (!res) return json();
  EXPECT_EQ(res->status, 200) << "control " << path << ": " << res->body;
  return json::parse(res->body, nullptr, false);
}

// An empty path leaves the filter out. Otherwise the path is encoded, since a raw & would end the
// parameter early.
json SiteTest::journal(const std::string& path, std::uint64_t since) {
  auto res = control_client().Get("/__control/journal?since=" + std::to_string(since) +
                                  (path.empty() ? "" : "&path=" + httplib::detail::encode_query_param(path)));
  EXPECT_TRUE(res && res->status == 200);
  return res ? json::parse(res->body)["entries"] : json::array();
}

// An empty token sends no Authorization header at all, which is how tests make anonymous requests.
httplib::Result SiteTest::get(const std::string& path, const std::string& token) {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return client().Get(path, headers);
}

httplib::Result SiteTest::post_form(const std::string& path, const httplib::Params& form,
                                    const std::string& token) {
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return client().Post(path, headers, form);
}

httplib::Result SiteTest::upload(const std::string& token, const std::string& content,
                                 const std::string& filename) {
  httplib::Headers headers{{"Authorization", "Bearer " + token}};
  httplib::MultipartFormDataItems items{{"file", content, filename, "application/octet-stream"}};
  return client().Post("/api/replays", headers, items);
}

// A failed request becomes null JSON and malformed text a discarded value, so tests fail on their
// own checks and not on a parse exception.
json parse(const httplib::Result& res) {
  if (!res) return json();
  return json::parse(res->body, nullptr, false);
}

// Gives the same bytes for the same size and seed, so uploads are repeatable. The unsigned
// arithmetic wraps by design.
std::string replay_content(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23 because the low bits of such a generator repeat quickly. With seed 0, x
    // goes from 1 to 1103527590, and the first byte is 0xC6.
    c = static_cast<char>(x >> 16);
  }
  return out;
}

}  // namespace devsite::testing
