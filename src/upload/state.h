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
