#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "options.hpp"

namespace httplib {
class Server;
}

namespace devsite {

class DevSite;

// The development site bound to its port: used by main() and by the tests,
// which run it in-process on port 0.
class SiteServer {
 public:
  // Binds the listening socket; on failure returns null and sets error.
  static std::unique_ptr<SiteServer> create(const Options& options, std::string& error);
  ~SiteServer();

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" or "https://..."
  std::string url() const;
  DevSite& site() { return *site_; }

  // Serves until stop(); returns false when listening failed.
  bool run();
  // Safe to call from any thread, also before run().
  void stop();

 private:
  SiteServer() = default;
  std::unique_ptr<DevSite> site_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  bool tls_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> run_entered_{false};
  std::atomic<bool> run_returned_{false};
};

}  // namespace devsite
