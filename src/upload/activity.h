#pragma once
// The activity journal `activity.tsv`: one line per upload outcome, shown to the user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallyhawk::upload {

struct ActivityUploaded {
  bool already_existed = false;
};
struct ActivityNotKept {};
struct ActivityFailed {
  std::string error;
};
using ActivityKind = std::variant<ActivityUploaded, ActivityNotKept, ActivityFailed>;

struct ActivityEntry {
  std::uint64_t timestamp = 0;
  ActivityKind kind;
  std::string file_name;
  bool ok() const { return !std::holds_alternative<ActivityFailed>(kind); }
};

// Appends one line stamped with the current wall time; failures are silent.
void add_activity(std::string_view file_name, const ActivityKind& kind);
std::vector<ActivityEntry> read_activity();
// The summary and the newest `max_rows` entries (all of them without a limit) in `language`.
std::string recent_uploads_text(std::optional<std::size_t> max_rows, int language);

// Local "HH:MM:SS", or "--:--:--" when the time cannot be converted.
std::string format_time(std::uint64_t timestamp);
// Local "HH:MM".
std::string format_time_hm(std::uint64_t timestamp);

}  // namespace tallyhawk::upload
