#pragma once

#include <gtest/gtest.h>

#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server.hpp"

namespace devsite::testing {

using nlohmann::json;

inline constexpr const char* kToken = "tok-linked";
inline constexpr const char* kUnlinkedToken = "tok-unlinked";
inline constexpr const char* kNotOnSiteToken = "tok-notonsite";

// Runs the development site in-process on a free port for one test.
class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override { stop(); }

  // Restarts the site with these extra command-line arguments, and a fresh control secret
  // unless `with_secret` is false.
  void start(const std::vector<std::string>& extra_args, bool with_secret = true);
  void stop();

  httplib::Client client() const;
  // A client whose requests carry the control secret.
  httplib::Client control_client() const;
  std::string url() const { return server_->url(); }

  // POST /__control/{path}; expects 200 and returns the answer.
  json control(const std::string& path, const json& body = json::object());
  json journal(const std::string& path = "", std::uint64_t since = 0);

  httplib::Result get(const std::string& path, const std::string& token = "");
  httplib::Result post_form(const std::string& path, const httplib::Params& form,
                            const std::string& token = "");
  httplib::Result upload(const std::string& token, const std::string& content,
                         const std::string& filename = "game.rec");

 private:
  std::unique_ptr<SiteServer> server_;
  std::thread thread_;

 protected:
  std::string secret_;
};

// Writes `secret` to a new private file and returns its path.
std::string write_secret_file(const std::string& secret);

json parse(const httplib::Result& res);
// Content of the given size whose bytes depend on the seed.
std::string replay_content(std::size_t size, unsigned seed);

}  // namespace devsite::testing
