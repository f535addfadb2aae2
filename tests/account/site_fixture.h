#pragma once
// The development site on a free loopback port, with a private data directory whose settings
// point at it and a replay folder. On Linux the site runs in the test's own process; under Wine
// it is the Linux build's site program, started beside the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/config.h"
#include "shell/paths.h"
#include "support/temp_dir.h"

namespace tallyhawk::testing {

using nlohmann::json;

inline constexpr const char* kLinkedToken = "tok-linked-0123456789";

// A development site that runs until it is dropped.
class RunningSite {
 public:
  virtual ~RunningSite() = default;
  virtual const std::string& url() const = 0;
  // What its control requests carry in X-Control-Secret.
  virtual const std::string& control_secret() const = 0;
};
// Starts the site with `args` (its options after the port) and a control secret of its own;
// `scratch` holds its output and the secret's file.
std::unique_ptr<RunningSite> start_site(const std::vector<std::string>& args,
                                        const std::filesystem::path& scratch);

struct SiteAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

class SiteFixture : public ::testing::Test {
 protected:
  SiteFixture();
  ~SiteFixture() override;

  // POST /__control/{path}; expects 200.
  json control(const std::string& path, const json& body = json::object());
  // Requests that reached `path`, oldest first.
  json journal(const std::string& path);
  // GET `path` of the site, as the linked account when `signed_in`.
  SiteAnswer get(const std::string& path, bool signed_in = false);
  // Queues scripted answers for `path`.
  void script(const std::string& path, const json& answer) {
    json body = answer;
    body["path"] = path;
    control("script", body);
  }
  void edit_config(const std::function<void(Config&)>& change);
  std::string log() const;
  std::filesystem::path playback() const { return tmp / "PLAYBACK"; }
  const std::string& site_url() const { return url_; }

  TempDir tmp;

 private:
  std::unique_ptr<RunningSite> site_;
  std::string url_;
  std::unique_ptr<ScopedDataDir> data_;
};

}  // namespace tallyhawk::testing
