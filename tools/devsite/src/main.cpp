#include <pthread.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "options.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto [options, error] = devsite::parse_options(args);
  if (!options) {
    std::cerr << "tallyhawk-devsite: " << error << "\n(see --help)" << std::endl;
    return 2;
  }
  if (options->help) {
    std::cout << devsite::usage_text();
    return 0;
  }

  // Block the stop signals before any thread exists, so that only the waiter
  // below receives them and the server is stopped from ordinary code.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = devsite::SiteServer::create(*options, error);
  if (!server) {
    std::cerr << "tallyhawk-devsite: " << error << std::endl;
    return 1;
  }
  std::cout << "listening on " << server->url() << std::endl;

  std::thread waiter([&server, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    if (signal != 0) server->stop();
  });
  bool ok = server->run();
  if (!ok) {
    // Listening ended without a stop signal: wake the waiter so it can be joined.
    pthread_kill(waiter.native_handle(), SIGTERM);
  }
  waiter.join();
  std::cerr << "tallyhawk-devsite: stopped" << std::endl;
  return ok ? 0 : 1;
}
