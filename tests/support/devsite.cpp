/*
 * Runs the development site as a child process and drives it over HTTP. The constructor writes a
 * secret file, starts the program on port 0 and takes the address from the first line it prints;
 * the control calls then go to that address with the same secret in a header. A failed start, a
 * failed request or a status other than 200 ends in an exception, so callers get parsed JSON or
 * nothing.
 */
#include "support/devsite.h"

#include <signal.h>

#include <stdexcept>

#include "common/text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/http_client.h"

namespace tallyhawk::testing {

using nlohmann::json;

std::string write_control_secret(const std::filesystem::path& file) {
  // 16 random bytes give 32 hex digits. The file ends with a newline that the returned secret
  // lacks.
  const std::string secret = text::to_hex(platform::random_bytes(16));
  if (auto written = platform::write_private_file(file, secret + "\n", false); !written)
    throw std::runtime_error("cannot write " + file.string() + ": " + written.error());
  return secret;
}

DevSite::DevSite(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& output_dir) {
  const auto secret_file = output_dir / "control-secret";
  secret_ = write_control_secret(secret_file);
  std::vector<std::string> all{"--port", "0", "--control-secret-file", secret_file.string()};
  all.insert(all.end(), args.begin(), args.end());
  process_ = std::make_unique<ChildProcess>(program, all, std::map<std::string, std::string>{}, output_dir);
  const std::string marker = "listening on ";
  std::string out;
  // Waits for a whole line, since the file may hold half an address while the child writes. A
  // child that exits also ends the wait, and the marker check then decides.
  if (!eventually(
          [&] {
            out = process_->stdout_text();
            return out.find('\n') != std::string::npos ||
                   process_->wait(std::chrono::milliseconds(0)).has_value();
          },
          std::chrono::seconds(20)) ||
      !out.starts_with(marker))
    throw std::runtime_error("the development site did not start: " + out + process_->stderr_text());
  base_url_ = out.substr(marker.size(), out.find('\n') - marker.size());
}

DevSite::~DevSite() {
  // The site gets five seconds to end by itself; if it still runs, destroying process_ afterwards
  // kills it.
  process_->signal(SIGTERM);
  process_->wait(std::chrono::seconds(5));
}

namespace {
json send(const std::string& url, const std::string& method, const std::string& body,
          const std::string& secret) {
  auto client = platform::make_http_client("tallyhawk-tests", std::chrono::seconds(20));
  if (!client) throw std::runtime_error(client.error());
  platform::HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers.emplace_back("X-Control-Secret", secret);
  if (method == "POST") {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body;
  }
  auto answer = (*client)->send(request);
  if (!answer) throw std::runtime_error(answer.error());
  if (answer->status != 200)
    throw std::runtime_error(url + ": " + std::to_string(answer->status) + " " + answer->body);
  return json::parse(answer->body);
}
}  // namespace

json DevSite::control_get(const std::string& path) {
  return send(base_url_ + path, "GET", "", secret_);
}

json DevSite::control_post(const std::string& path, const json& body) {
  return send(base_url_ + path, "POST", body.dump(), secret_);
}

json DevSite::requests(const std::string& path) {
  // The path enters the query unescaped, so it must not contain characters such as & or #.
  return control_get("/__control/journal" + (path.empty() ? std::string() : "?path=" + path))["entries"];
}

void DevSite::script(const std::string& path, json answer, int times) {
  // The answer is a copy, so these two fields don't reach the caller's object. It must be a JSON
  // object or null, as other kinds throw on a string key.
  answer["path"] = path;
  answer["times"] = times;
  control_post("/__control/script", answer);
}

}  // namespace tallyhawk::testing
