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
  bool operator==(const ActivityUploaded&) const = default;
};
struct ActivityNotKept {
  bool operator==(const ActivityNotKept&) const = default;
};
struct ActivityFailed {
  std::string error;
  bool operator==(const ActivityFailed&) const = default;
};
using ActivityKind = std::variant<ActivityUploaded, ActivityNotKept, ActivityFailed>;

struct ActivityEntry {
  std::uint64_t timestamp = 0;
  ActivityKind kind;
  std::string file_name;
  bool ok() const { return !std::holds_alternative<ActivityFailed>(kind); }
  bool operator==(const ActivityEntry&) const = default;
};

// Appends one line stamped with the current wall time; failures are silent.
void add_activity(std::string_view file_name, const ActivityKind& kind);
// One line of the journal, without its line end: tabs and line breaks in the texts become
// spaces and invalid UTF-8 is replaced, so every line reads back as the entry it records.
std::string activity_line(std::uint64_t timestamp, std::string_view file_name, const ActivityKind& kind);
std::optional<ActivityEntry> parse_activity_line(std::string_view line);
// The entries of the journal's text, skipping lines that are not entries; none for text that
// is not UTF-8.
std::vector<ActivityEntry> parse_activity(std::string_view text);
std::vector<ActivityEntry> read_activity();
// The summary and the newest `max_rows` entries (all of them without a limit) in `language`.
std::string recent_uploads_text(std::optional<std::size_t> max_rows, int language);

// Local "HH:MM:SS", or "--:--:--" when the time cannot be converted.
std::string format_time(std::uint64_t timestamp);
// Local "HH:MM".
std::string format_time_hm(std::uint64_t timestamp);

}  // namespace tallyhawk::upload
