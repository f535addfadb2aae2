/*
 * Starts a development site for each test and talks to it over HTTP. The constructor brings the
 * site up first, because the settings it saves last need the site's address. Control, journal and
 * plain GET requests share one send helper; the first two carry the site's control secret, the
 * last can carry the linked account's token. A request that gets no answer comes back as status 0.
 */
#include "account/site_fixture.h"

#include "platform/http_client.h"
#include "site/site_client.h"

namespace tallyhawk::testing {

namespace {
// A body turns the request into a JSON POST. Without a client the answer is status 0 and no text;
// a failed request gives status 0 with the error as its body.
SiteAnswer send(const std::string& url, const std::optional<std::string>& body,
                const std::optional<std::string>& authorization, const std::string& control_secret = "") {
  auto client = platform::make_http_client("tallyhawk-tests", std::chrono::seconds(20));
  if (!client) return {};
  platform::HttpRequest request;
  request.url = url;
  request.authorization = authorization;
  if (!control_secret.empty()) request.headers.emplace_back("X-Control-Secret", control_secret);
  if (body) {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body;
  }
  auto answer = (*client)->send(request);
  if (!answer) return {0, answer.error()};
  return {answer->status, answer->body};
}

}  // namespace

SiteFixture::SiteFixture() {
  site_ = start_site({"--quiet", "--token", std::string(kLinkedToken) + ":linked"}, tmp / "site");
  url_ = site_->url();

  std::filesystem::create_directories(tmp / "data");
  std::filesystem::create_directories(playback());
  // Has to be in place before edit_config, which loads and saves the settings in the data
  // directory then in force.
  data_ = std::make_unique<ScopedDataDir>(tmp / "data");
  edit_config([&](Config& c) {
    c.api_base_url = url_ + "//";
    c.playback_dir = playback();
    c.api_token = kLinkedToken;
  });
}

// Members go in reverse order: the site is dropped before tmp, which holds its scratch folder.
SiteFixture::~SiteFixture() = default;

json SiteFixture::control(const std::string& path, const json& body) {
  const auto answer = send(url_ + "/__control/" + path, body.dump(), std::nullopt, site_->control_secret());
  EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
  // Parsing without exceptions turns a 200 answer that is not JSON into a discarded value instead
  // of a throw.
  return answer.status == 200 ? json::parse(answer.body, nullptr, false) : json();
}

json SiteFixture::journal(const std::string& path) {
  const auto answer = send(url_ + "/__control/journal?" + site::form_encode({{"path", path}}), std::nullopt,
                           std::nullopt, site_->control_secret());
  EXPECT_EQ(answer.status, 200) << answer.body;
  return answer.status == 200 ? json::parse(answer.body)["entries"] : json::array();
}

SiteAnswer SiteFixture::get(const std::string& path, bool signed_in) {
  return send(url_ + path, std::nullopt,
              signed_in ? std::optional<std::string>(std::string("Bearer ") + kLinkedToken) : std::nullopt);
}

void SiteFixture::edit_config(const std::function<void(Config&)>& change) {
  Config c = Config::try_load().value_or(Config::defaults());
  change(c);
  auto saved = c.save();
  ASSERT_TRUE(saved) << saved.error();
}

std::string SiteFixture::log() const {
  std::error_code ec;
  if (!std::filesystem::exists(tmp / "data" / "uploader.log", ec)) return {};
  return read_file(tmp / "data" / "uploader.log");
}

}  // namespace tallyhawk::testing
