// activity.tsv: every entry read from any text is written back as one line that reads as the
// same entry, and a line written from any texts is one line that reads back.
#include <variant>

#include "common/text.h"
#include "fuzz_check.h"
#include "upload/activity.h"

namespace {
using namespace tallyhawk::upload;

void check_written(const ActivityEntry& entry) {
  const auto line = activity_line(entry.timestamp, entry.file_name, entry.kind);
  FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
  FUZZ_CHECK(tallyhawk::text::is_valid_utf8(line));
  const auto back = parse_activity_line(line);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->timestamp == entry.timestamp);
  FUZZ_CHECK(back->kind.index() == entry.kind.index());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz_text(data, size);
  for (const auto& entry : parse_activity(text)) {
    // Entries read from a file hold no line feed; tabs survive only in a failure's text. What
    // the writer would turn into spaces (tabs, carriage returns) cannot come back unchanged.
    FUZZ_CHECK(entry.file_name.find_first_of("\t\n") == std::string::npos);
    const auto* failed = std::get_if<ActivityFailed>(&entry.kind);
    const bool rewritten = entry.file_name.find('\r') != std::string::npos ||
                           (failed != nullptr && failed->error.find_first_of("\t\r") != std::string::npos);
    if (!rewritten) {
      const auto back = parse_activity_line(activity_line(entry.timestamp, entry.file_name, entry.kind));
      FUZZ_CHECK(back.has_value() && *back == entry);
    }
    check_written(entry);
  }
  // Any file name and error text, split at the first NUL.
  const auto nul = text.find('\0');
  const auto name = text.substr(0, nul);
  const auto error = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
  check_written({size, ActivityFailed{std::string(error)}, std::string(name)});
  check_written({0, ActivityUploaded{size % 2 == 0}, std::string(name)});
  return 0;
}
