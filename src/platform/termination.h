#pragma once

#include <functional>

namespace tallyhawk::platform {

// Runs `on_request` (on a thread of its own) when the session or the user asks the process to end.
// Must be called before other threads start.
void watch_termination_requests(std::function<void()> on_request);

}  // namespace tallyhawk::platform
