// The development site inside the test's own process.

#include <stdexcept>
#include <thread>

#include "account/site_fixture.h"
#include "options.hpp"
#include "server.hpp"
#include "support/devsite.h"

namespace tallyhawk::testing {

namespace {
class InProcessSite : public RunningSite {
 public:
  InProcessSite(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
    std::filesystem::create_directories(scratch);
    const auto secret_file = scratch / "control-secret";
    secret_ = write_control_secret(secret_file);
    // Port 0 lets the system pick a free port, so the address can be asked for only once the
    // server is created. The secret file is written before this, as the options name it.
    std::vector<std::string> all{"--port", "0", "--control-secret-file", secret_file.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto [options, error] = devsite::parse_options(all);
    if (!options) throw std::runtime_error(error);
    server_ = devsite::SiteServer::create(*options, error);
    if (!server_) throw std::runtime_error(error);
    url_ = server_->url();
    // Started last: every throw above happens while no thread runs, since the destructor of a
    // half-built object is not called and a joinable thread would end the process.
    thread_ = std::thread([this] { server_->run(); });
  }
  ~InProcessSite() override {
    // The order matters: stop() makes run() return so that join() can finish, and the server
    // outlives the thread using it.
    server_->stop();
    thread_.join();
  }
  const std::string& url() const override { return url_; }
  const std::string& control_secret() const override { return secret_; }

 private:
  std::unique_ptr<devsite::SiteServer> server_;
  std::thread thread_;
  std::string url_;
  std::string secret_;
};
}  // namespace

std::unique_ptr<RunningSite> start_site(const std::vector<std::string>& args,
                                        const std::filesystem::path& scratch) {
  return std::make_unique<InProcessSite>(args, scratch);
}

}  // namespace tallyhawk::testing
