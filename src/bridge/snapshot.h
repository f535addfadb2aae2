#pragma once
// The one JSON object in which the web app learns the program's settings and status.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/clock.h"

namespace tallyhawk {
class Autostart;
struct Config;
}  // namespace tallyhawk

namespace tallyhawk::bridge {

// "signedOut", "rejected", "notLinked", "paused" or "connected": the first that applies, from the
// settings, this process's token marks and its upload-limit hold.
std::string_view account_state(const Config& config);

// Reads the settings afresh. `backlog` is {done, total} while the worker goes through a scan of
// the replay folder, null otherwise.
nlohmann::json state_snapshot(Autostart& autostart);

// Interface thread: decides when the page hears "state" because the worker's backlog moved.
// Call it as often as convenient (a timer while the main window is open); it says yes at most
// once per `gap`, and only when the backlog changed since it last said yes, so the last step of a
// scan (the backlog going away) is always announced.
class BacklogEvents {
 public:
  explicit BacklogEvents(Clock& clock, std::chrono::milliseconds gap = std::chrono::milliseconds(500));
  bool state_event_due();

 private:
  Clock& clock_;
  std::chrono::milliseconds gap_;
  std::uint64_t seen_changes_;
  SteadyTime last_yes_{};
  bool said_yes_ = false;
};

}  // namespace tallyhawk::bridge
