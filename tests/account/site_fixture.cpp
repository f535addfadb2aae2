#include "account/site_fixture.h"

#include <httplib.h>

#include "options.hpp"
#include "server.hpp"

namespace tallyhawk::testing {

SiteFixture::SiteFixture() {
  auto [options, error] =
      devsite::parse_options({"--port", "0", "--quiet", "--token", std::string(kLinkedToken) + ":linked"});
  if (!options) throw std::runtime_error(error);
  server_ = devsite::SiteServer::create(*options, error);
  if (!server_) throw std::runtime_error(error);
  url_ = server_->url();
  thread_ = std::thread([this] { server_->run(); });

  std::filesystem::create_directories(tmp / "data");
  std::filesystem::create_directories(playback());
  data_ = std::make_unique<ScopedDataDir>(tmp / "data");
  edit_config([&](Config& c) {
    c.api_base_url = url_ + "//";
    c.playback_dir = playback();
    c.api_token = kLinkedToken;
  });
}

SiteFixture::~SiteFixture() {
  server_->stop();
  thread_.join();
}

json SiteFixture::control(const std::string& path, const json& body) {
  httplib::Client cli(url_);
  auto res = cli.Post("/__control/" + path, body.dump(), "application/json");
  EXPECT_TRUE(res && res->status == 200) << path << ": " << (res ? res->body : "no answer");
  return res ? json::parse(res->body, nullptr, false) : json();
}

json SiteFixture::journal(const std::string& path) {
  httplib::Client cli(url_);
  auto res = cli.Get("/__control/journal?path=" + httplib::detail::encode_query_param(path));
  EXPECT_TRUE(res && res->status == 200);
  return res ? json::parse(res->body)["entries"] : json::array();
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
