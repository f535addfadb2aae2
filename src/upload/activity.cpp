/*
 * Keeps a history of upload outcomes as tab-separated lines in the data directory and turns it
 * back into entries and a text for the user. Writing builds one line and appends it; reading loads
 * the whole file, checks and splits it, and drops lines that do not parse. Reads and appends hold
 * the same process-wide mutex, so a reader in this process cannot see half of an append made here.
 * The file's order is the only order: the newest entries come from reversing it, not from
 * comparing timestamps.
 */
#include "upload/activity.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <mutex>

#include "common/clock.h"
#include "common/read_file.h"
#include "common/text.h"
#include "i18n/native_strings.h"
#include "platform/files.h"
#include "platform/system.h"
#include "shell/paths.h"

namespace tallyhawk::upload {

namespace {

// Built on the first call, so it is ready whenever it is first needed. It is not recursive: a
// function that holds it must call read_entries_locked, as read_activity would lock it a second
// time.
std::mutex& activity_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path activity_path() {
  return data_dir() / "activity.tsv";
}

// A field must never split its line, and the journal must stay valid UTF-8 so that
// one odd file name cannot make the whole history unreadable.
std::string field_text(std::string_view value) {
  // Cleaning comes first, so the replacement below works on valid UTF-8, where a tab or line break
  // byte cannot be part of a longer character.
  std::string out = text::sanitize_utf8(value);
  std::ranges::replace_if(
      out, [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return out;
}

std::optional<std::uint64_t> parse_timestamp(std::string_view field) {
  // The digit check also refuses a sign, a space or an empty field before the conversion sees
  // them.
  if (field.empty() || !std::ranges::all_of(field, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // Twenty nines do not fit in 64 bits; from_chars then reports an error and the line is dropped
  // instead of getting a wrapped time.
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// The caller must hold activity_mutex(). A file that cannot be read gives an empty history, not an
// error.
std::vector<ActivityEntry> read_entries_locked() {
  auto content = read_whole_file(activity_path());
  if (!content) return {};
  return parse_activity(*content);
}

// Byte offsets of the Unicode scalar values of valid UTF-8 text.
std::vector<std::size_t> scalar_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx, so every other byte begins a character: "aé" is
    // 61 C3 A9 and gives the offsets 0 and 1.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

std::string shorten_name(std::string_view name) {
  // 31 characters of head, the ellipsis and 14 of tail make exactly 46. A name of 50 characters
  // keeps 0 to 30 and 36 to 49, so its extension stays visible. Cutting at scalar starts never
  // splits a UTF-8 sequence.
  constexpr std::size_t kLimit = 46, kHead = 31, kTail = 14;
  const auto starts = scalar_starts(name);
  if (starts.size() <= kLimit) return std::string(name);
  return std::string(name.substr(0, starts[kHead])) + "…" +
         std::string(name.substr(starts[starts.size() - kTail]));
}

std::string shorten_error(std::string_view error) {
  constexpr std::size_t kLimit = 70;
  const auto starts = scalar_starts(error);
  if (starts.size() <= kLimit) return std::string(error);
  // The ellipsis comes on top of the limit here: an error of 80 characters is shown as 70 and the
  // mark.
  return std::string(error.substr(0, starts[kLimit])) + "…";
}

std::string render_row(const ActivityEntry& entry, int language) {
  using i18n::Key;
  const auto status = [&](Key key) { return std::string(i18n::text(key, language)); };
  std::string mark, line;
  if (const auto* uploaded = std::get_if<ActivityUploaded>(&entry.kind)) {
    mark = uploaded->already_existed ? "•" : "✓";
    line = status(uploaded->already_existed ? Key::kActivityAlreadyOnSite : Key::kActivityUploaded);
  } else if (std::holds_alternative<ActivityNotKept>(entry.kind)) {
    mark = "•";
    line = status(Key::kActivityNotKept);
  } else {
    mark = "✗";
    // Only ActivityFailed is left at this point. A fourth kind added to the variant needs its own
    // branch above, or std::get throws here.
    line = status(Key::kActivityFailed) + ": " + shorten_error(std::get<ActivityFailed>(entry.kind).error);
  }
  // In a right-to-left language the Latin file name and the time stay whole among the words.
  return mark + " " + i18n::isolate(shorten_name(entry.file_name), language) + "\n   " +
         i18n::isolate(format_time(entry.timestamp), language) + "  ·  " + line;
}

}  // namespace

std::optional<ActivityEntry> parse_activity_line(std::string_view line) {
  // At most four fields: the last one is the rest of the line, tabs and all.
  std::vector<std::string_view> fields;
  // Splits off at most three fields and leaves the rest of the line whole: a failed entry whose
  // error holds a tab keeps that tab in the fourth field.
  while (fields.size() < 3) {
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  if (fields.size() < 3) return std::nullopt;
  const auto timestamp = parse_timestamp(fields[0]);
  if (!timestamp) return std::nullopt;
  const bool has_fourth = fields.size() > 3;
  const std::string_view fourth = has_fourth ? fields[3] : std::string_view();

  ActivityEntry entry;
  entry.timestamp = *timestamp;
  entry.file_name = std::string(fields[2]);
  if (fields[1] == "uploaded") {
    // Anything but the exact word "true", a missing field included, reads as a new upload.
    entry.kind = ActivityUploaded{has_fourth && fourth == "true"};
  } else if (fields[1] == "notkept") {
    entry.kind = ActivityNotKept{};
  } else if (fields[1] == "failed") {
    entry.kind = ActivityFailed{has_fourth ? std::string(fourth) : std::string("unknown error")};
  } else {
    // An unknown outcome word drops the whole line, so the words here and in activity_line must
    // stay the same.
    return std::nullopt;
  }
  return entry;
}

std::vector<ActivityEntry> parse_activity(std::string_view text) {
  std::vector<ActivityEntry> entries;
  if (!text::is_valid_utf8(text)) return entries;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line end is still parsed: substr with npos takes all that is left, and
    // the empty view then ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto entry = parse_activity_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string activity_line(std::uint64_t timestamp, std::string_view file_name, const ActivityKind& kind) {
  std::string line = std::to_string(timestamp);
  if (const auto* uploaded = std::get_if<ActivityUploaded>(&kind)) {
    // The file name is the third field, so a tab left in it would push the rest of it into the
    // fourth; field_text prevents that.
    line += "\tuploaded\t" + field_text(file_name) + (uploaded->already_existed ? "\ttrue" : "\tfalse");
  } else if (std::holds_alternative<ActivityNotKept>(kind)) {
    line += "\tnotkept\t" + field_text(file_name);
  } else {
    line += "\tfailed\t" + field_text(file_name) + "\t" + field_text(std::get<ActivityFailed>(kind).error);
  }
  return line;
}

void add_activity(std::string_view file_name, const ActivityKind& kind) {
  // Held from the look at the file's end to the append, so no other thread can write between the
  // two. The clock is read under it as well, which keeps the stamps in line order unless the wall
  // clock is set back.
  std::lock_guard lock(activity_mutex());
  std::string line = activity_line(unix_seconds(system_clock().wall_now()), file_name, kind) + '\n';
  // A crash or power loss in the middle of an earlier append can leave its line without an
  // end; the next line must not be glued onto it, or both would read as one damaged entry.
  if (file_ends_mid_line(activity_path())) line.insert(line.begin(), '\n');
  // The journal is a courtesy to the user; losing a line must not disturb the upload.
  (void)platform::append_private_file(activity_path(), line);
}

std::vector<ActivityEntry> read_activity() {
  std::lock_guard lock(activity_mutex());
  return read_entries_locked();
}

// The counts in the summary cover the whole journal, while `max_rows` limits only the rows below
// it.
std::string recent_uploads_text(std::optional<std::size_t> max_rows, int language) {
  std::lock_guard lock(activity_mutex());
  auto entries = read_entries_locked();
  if (entries.empty()) return std::string(i18n::text(i18n::Key::kActivityNone, language));
  std::ranges::reverse(entries);

  // Already present and not kept count as ok: two uploaded, one not kept and one failed give 3 and
  // 1.
  const auto ok = static_cast<std::size_t>(std::ranges::count_if(entries, &ActivityEntry::ok));
  const std::string ok_text = std::to_string(ok);
  const std::string failed_text = std::to_string(entries.size() - ok);
  std::string out = i18n::fill(i18n::text(i18n::Key::kActivitySummary, language),
                               {{"{ok}", i18n::isolate(ok_text, language)},
                                {"{failed}", i18n::isolate(failed_text, language)}});

  out += "\n\n";
  const std::size_t rows = std::min(entries.size(), max_rows.value_or(entries.size()));
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) out += "\n\n";
    out += render_row(entries[i], language);
  }
  return out;
}

std::string format_time(std::uint64_t timestamp) {
  // A larger value would turn negative in the cast below and name a time before 1970.
  if (timestamp > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return "--:--:--";
  const auto local = platform::local_time_of_day(static_cast<long long>(timestamp));
  if (!local) return "--:--:--";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local->hours, local->minutes, local->seconds);
  return buf;
}

std::string format_time_hm(std::uint64_t timestamp) {
  std::string time = format_time(timestamp);
  // Cuts at the last colon: "21:07:45" becomes "21:07", and the placeholder becomes "--:--".
  return time.substr(0, time.rfind(':'));
}

}  // namespace tallyhawk::upload
