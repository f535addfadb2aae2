/*
 * Passes the first of a run of equal messages to log_line and counts the rest in a map keyed by
 * slot. log opens or extends a slot and end removes it; both write the summary through close. The
 * map has no lock of its own, so calls from several threads need one outside.
 */
#include "shell/log_repeats.h"

#include "shell/log.h"

namespace tallyhawk {

void LogRepeats::log(const std::string& slot, const std::string& message) {
  auto it = slots_.find(slot);
  if (it != slots_.end() && it->second.message == message) {
    ++it->second.again;
    return;
  }
  if (it != slots_.end()) close(it->second);
  log_line(message);
  slots_[slot] = Repeat{message, clock_.now(), 0};
}

void LogRepeats::end(const std::string& slot) {
  const auto it = slots_.find(slot);
  if (it == slots_.end()) return;
  close(it->second);
  slots_.erase(it);
}

void LogRepeats::close(const Repeat& repeat) {
  if (repeat.again == 0) return;
  // The span runs to the moment of closing, not to the last repeat: a message at 0, 5 and 10 s
  // closed at 12 s gives "2 more times over 12 s".
  const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - repeat.first);
  log_line("the line \"" + repeat.message + "\" came back " + group_thousands(repeat.again) +
           (repeat.again == 1 ? " more time" : " more times") + " over " + describe_duration(lasted) +
           " - that has now ended");
}

std::string describe_duration(std::chrono::seconds d) {
  const long long s = d.count() < 0 ? 0 : d.count();
  const long long days = s / 86400, hours = s % 86400 / 3600, minutes = s % 3600 / 60;
  if (days > 0) return std::to_string(days) + " d " + std::to_string(hours) + " h";
  if (hours > 0) return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
  if (minutes > 0) return std::to_string(minutes) + " min";
  return std::to_string(s) + " s";
}

std::string group_thousands(long long n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits is left: 1234567 gets one at i = 1 (6 left)
    // and at i = 4 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace tallyhawk
