#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/termination.h"

namespace tallyhawk::platform {

namespace {
int wake_pipe[2] = {-1, -1};

// Runs in whichever thread the signal lands on: only passes the number on.
void on_signal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!::write(wake_pipe[1], &byte, 1);
  errno = saved;
}
}  // namespace

void watch_termination_requests(std::function<void(TerminationRequest)> on_request) {
  // A reader that went away (standard error piped into a closed program, a dropped
  // connection) must end a write with an error, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Likewise a file-size limit (`ulimit -f`): a write past it fails like one to a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  // A handler rather than a blocked mask and sigwait: libraries start threads of their own
  // (the web view's among them) with signals unblocked, and a signal that lands there would
  // otherwise end the process on the spot.
  if (::pipe2(wake_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
  std::thread([on_request = std::move(on_request)] {
    for (;;) {
      unsigned char sig = 0;
      const auto n = ::read(wake_pipe[0], &sig, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) return;
      on_request(sig == SIGINT ? TerminationRequest::interrupt : TerminationRequest::session_end);
    }
  }).detach();
}

}  // namespace tallyhawk::platform
