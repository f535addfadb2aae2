#pragma once
// The upload record `state.json`: what the site answered for each replay content,
// keyed by the content's SHA-256 digest. Owned by the uploader worker thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tallyhawk::upload {

struct UploadedEntry {
  std::string file_name;
  std::uint64_t replay_id = 0;
  std::optional<std::uint64_t> match_id;
  bool operator==(const UploadedEntry&) const = default;
};

struct UploadedState {
  std::unordered_map<std::string, UploadedEntry> by_hash;
};

std::filesystem::path state_path();

// The record on disk; empty (silently) when the file is missing, unreadable or malformed.
UploadedState load_uploaded_state();
std::optional<UploadedState> parse_uploaded_state(std::string_view text);
// Pretty-printed JSON, two spaces per level, no final line break; `{}` inside for an empty map.
std::string serialize_uploaded_state(const UploadedState& state);

// Inserts the entry and writes the whole record; a failed write is logged, and false.
bool add_uploaded_entry(UploadedState& state, const std::string& digest, UploadedEntry entry);
// Writes the whole record; a failed write is logged, and false.
bool save_uploaded_state(const UploadedState& state);

// True when the digest is in the record or is a line of `downloaded.txt`.
bool is_content_known(const UploadedState& state, const std::string& digest);

// The record as the uploader worker keeps it through a run: `state.json` and beside it
// `state.journal`, the answers recorded since `state.json` was last written, one JSON object
// per line. Rewriting the whole record for every answer would cost more than the uploads
// through a backlog of thousands; appending one line costs the same at any size, and the
// journal is folded into `state.json` once it holds a quarter of the record, or when asked.
class UploadRecord {
 public:
  // Reads `state.json` and the journal beside it. Entries added but not yet written are kept.
  void load();
  const UploadedState& state() const { return state_; }
  bool knows(const std::string& digest) const { return is_content_known(state_, digest); }
  void add(const std::string& digest, UploadedEntry entry);
  // True when everything added is on the disk (in the journal or in `state.json`).
  bool saved() const { return unwritten_.empty(); }
  bool has_journal() const { return journal_lines_ > 0; }
  // Writes what was added since the last save: with `fold`, or once the journal has grown to
  // a quarter of the record, `state.json` is rewritten and the journal removed. With `durable`
  // the new lines are on the disk when it returns. On failure nothing is lost: what could not be
  // written is written by the next call.
  std::expected<void, std::string> save(bool fold, bool durable = false);

 private:
  UploadedState state_;
  std::vector<std::pair<std::string, UploadedEntry>> unwritten_;
  std::size_t journal_lines_ = 0;
};

std::filesystem::path journal_path();
// One line of the journal, line feed included.
std::string journal_line(const std::string& digest, const UploadedEntry& entry);
// Adds the entries of the journal's lines to `state`; lines that do not read (the end of a line
// cut short by a kill) are passed over. Returns the number of lines.
std::size_t apply_journal(UploadedState& state, std::string_view text);


// Guards `downloaded.txt`, the list of replays the program downloaded itself.
std::mutex& downloaded_list_mutex();
std::filesystem::path downloaded_list_path();
// The lines of `downloaded.txt`, each trimmed, whatever they hold.
std::unordered_set<std::string> parse_downloaded_list(std::string_view text);

// 64 lower-case hexadecimal digits of the SHA-256 of the file's content, or the system's error.
std::expected<std::string, std::string> hash_file(const std::filesystem::path& path);
// Copies `from` to `to` (private to the user, replaced) in the same single read, and returns the
// digest of exactly the bytes copied.
std::expected<std::string, std::string> copy_and_hash(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);

}  // namespace tallyhawk::upload
