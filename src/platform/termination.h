#pragma once

#include <functional>

namespace tallyhawk::platform {

enum class TerminationRequest {
  interrupt,    // the user, from a terminal
  session_end,  // the session ends or the system shuts down
};

// Runs `on_request` (on a thread of its own) when the session or the user asks the process to end.
// Must be called before other threads start.
void watch_termination_requests(std::function<void(TerminationRequest)> on_request);

}  // namespace tallyhawk::platform
