#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/termination.h"

namespace tallyhawk::platform {

void watch_termination_requests(std::function<void(TerminationRequest)> on_request) {
  // A reader that went away (standard error piped into a closed program, a dropped
  // connection) must end a write with an error, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked here, before other threads exist, so that every thread inherits the mask
  // and only the waiting thread below receives these signals.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, on_request = std::move(on_request)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      on_request(sig == SIGINT ? TerminationRequest::interrupt : TerminationRequest::session_end);
    }
  }).detach();
}

}  // namespace tallyhawk::platform
