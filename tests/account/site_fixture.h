#pragma once
// The development site in-process on a free port, with a private data directory whose
// settings point at it and a replay folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "shell/config.h"
#include "shell/paths.h"
#include "support/temp_dir.h"

namespace devsite {
class SiteServer;
}

namespace tallyhawk::testing {

using nlohmann::json;

inline constexpr const char* kLinkedToken = "tok-linked-0123456789";

class SiteFixture : public ::testing::Test {
 protected:
  SiteFixture();
  ~SiteFixture() override;

  // POST /__control/{path}; expects 200.
  json control(const std::string& path, const json& body = json::object());
  // Requests that reached `path`, oldest first.
  json journal(const std::string& path);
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
  std::unique_ptr<devsite::SiteServer> server_;
  std::thread thread_;
  std::string url_;
  std::unique_ptr<ScopedDataDir> data_;
};

}  // namespace tallyhawk::testing
