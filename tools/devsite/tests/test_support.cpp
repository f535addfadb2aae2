#include "test_support.hpp"

#include "options.hpp"

namespace devsite::testing {

void SiteTest::start(const std::vector<std::string>& extra_args) {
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
  auto [options, error] = parse_options(args);
  ASSERT_TRUE(options) << error;
  server_ = SiteServer::create(*options, error);
  ASSERT_TRUE(server_) << error;
  thread_ = std::thread([this] { server_->run(); });
}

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

json SiteTest::control(const std::string& path, const json& body) {
  auto res = client().Post("/__control/" + path, body.dump(), "application/json");
  EXPECT_TRUE(res) << "control " << path;
  if (!res) return json();
  EXPECT_EQ(res->status, 200) << "control " << path << ": " << res->body;
  return json::parse(res->body, nullptr, false);
}

json SiteTest::journal(const std::string& path, std::uint64_t since) {
  auto res = client().Get("/__control/journal?since=" + std::to_string(since) +
                          (path.empty() ? "" : "&path=" + httplib::detail::encode_query_param(path)));
  EXPECT_TRUE(res && res->status == 200);
  return res ? json::parse(res->body)["entries"] : json::array();
}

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

json parse(const httplib::Result& res) {
  if (!res) return json();
  return json::parse(res->body, nullptr, false);
}

std::string replay_content(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

}  // namespace devsite::testing
