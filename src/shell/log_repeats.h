#pragma once
// Lines that come back on a timer (a missing replay folder retried every 5 s, a site that
// stays down) would fill the log without end. Each such line has a slot: the first
// occurrence is written, repeats of the same text are only counted, and when the slot's
// condition ends or its text changes one line says how often and for how long it repeated.

#include <map>
#include <string>

#include "common/clock.h"

namespace tallyhawk {

class LogRepeats {
 public:
  explicit LogRepeats(const Clock& clock) : clock_(clock) {}

  // The condition of `slot` holds now and would log `message`.
  void log(const std::string& slot, const std::string& message);
  // The condition of `slot` no longer holds.
  void end(const std::string& slot);

 private:
  struct Repeat {
    std::string message;
    SteadyTime first{};
    long long again = 0;
  };
  void close(const Repeat& repeat);

  const Clock& clock_;
  std::map<std::string, Repeat> slots_;
};

// "12 s", "7 min", "1 h 43 min", "3 d 2 h".
std::string describe_duration(std::chrono::seconds d);
// "1,234,567".
std::string group_thousands(long long n);

}  // namespace tallyhawk
