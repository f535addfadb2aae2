#include "server.hpp"

#include <httplib.h>
#include <csignal>
#include <iostream>
#include <mutex>
#include <thread>

#include "site.hpp"

namespace devsite {

std::unique_ptr<SiteServer> SiteServer::create(const Options& options, std::string& error) {
  if (options.host != "127.0.0.1") {
    error = "refusing to listen on " + options.host + ": the development site binds 127.0.0.1 only";
    return nullptr;
  }
  // A client that goes away mid-answer, or a scripted dropped connection,
  // must not kill the process; the library writes without MSG_NOSIGNAL.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<SiteServer> s(new SiteServer());
  if (!options.tls_cert.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
    if (!tls->is_valid()) {
      error = "cannot use the TLS certificate " + options.tls_cert + " and key " + options.tls_key;
      return nullptr;
    }
    s->server_ = std::move(tls);
    s->tls_ = true;
  } else {
    s->server_ = std::make_unique<httplib::Server>();
  }
  // Scripted delays park a worker each; the default pool (a handful of
  // threads on a small machine) would stall every other request behind them.
  s->server_->new_task_queue = [] { return new httplib::ThreadPool(24); };
  // The accept loop wakes up this often to notice a stop; without it a stop
  // that lands while the loop is between its check and accept() is lost.
  s->server_->set_idle_interval(0, 50000);
  s->server_->set_keep_alive_timeout(5);
  s->server_->set_read_timeout(30);
  s->server_->set_write_timeout(30);

  s->site_ = std::make_unique<DevSite>(options);
  if (!options.quiet) {
    auto log_mutex = std::make_shared<std::mutex>();
    s->site_->set_log([log_mutex](const std::string& line) {
      std::lock_guard lock(*log_mutex);
      std::cerr << "devsite: " << line << std::endl;
    });
  }
  s->site_->install(*s->server_);

  if (options.port == 0) {
    s->port_ = s->server_->bind_to_any_port(options.host);
    if (s->port_ <= 0) {
      error = "cannot bind a free port on " + options.host;
      return nullptr;
    }
  } else {
    if (!s->server_->bind_to_port(options.host, options.port)) {
      error = "cannot bind " + options.host + ":" + std::to_string(options.port) + " (in use?)";
      return nullptr;
    }
    s->port_ = options.port;
  }
  return s;
}

SiteServer::~SiteServer() {
  stop();
}

std::string SiteServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

bool SiteServer::run() {
  run_entered_ = true;
  bool ok = stopping_ ? true : server_->listen_after_bind();
  run_returned_ = true;
  return ok;
}

void SiteServer::stop() {
  stopping_ = true;
  if (site_) site_->shutdown();
  if (!server_) return;
  // The library ignores stop() until its accept loop is running, so a stop
  // that races with run() waits until the loop runs or run() has returned.
  for (;;) {
    if (server_->is_running()) {
      server_->stop();
      return;
    }
    if (!run_entered_ || run_returned_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace devsite
