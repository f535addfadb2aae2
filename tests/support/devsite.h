#pragma once
// The local development site as a child process, with its control interface.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tallyhawk::testing {

// A fresh control secret for a site, written to the new private file `file`; returns the secret.
std::string write_control_secret(const std::filesystem::path& file);

class DevSite {
 public:
  // Starts `program` on a free loopback port with `args` (tokens, TLS files...).
  DevSite(const std::filesystem::path& program, const std::vector<std::string>& args,
          const std::filesystem::path& output_dir);
  ~DevSite();

  const std::string& base_url() const { return base_url_; }
  const std::string& control_secret() const { return secret_; }
  nlohmann::json control_get(const std::string& path);
  nlohmann::json control_post(const std::string& path, const nlohmann::json& body = nlohmann::json::object());
  nlohmann::json uploads() { return control_get("/__control/uploads"); }
  // Requests that arrived at `path` (all paths when empty), oldest first.
  nlohmann::json requests(const std::string& path = "");
  // Answers the next `times` requests to `path` with `answer` (status, retryAfter, body, close, delayMs).
  void script(const std::string& path, nlohmann::json answer, int times = 1);

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string base_url_;
  std::string secret_;
};

}  // namespace tallyhawk::testing
