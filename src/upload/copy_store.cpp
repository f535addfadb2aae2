/*
 * Keeps copies of files under the SHA-256 of their content, on the disk or in a map in memory, so
 * the same content taken twice is one copy. On the disk a copy is first written under a temporary
 * name and renamed to its digest only when complete, so a partial write does not pass for a copy.
 * Listing and limits look at both places together, and write_memory_copies moves the ones in
 * memory to the disk. The class has no lock of its own, so calls on one store must not overlap.
 */
#include "upload/copy_store.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "common/text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/system.h"
#include "upload/state.h"

namespace tallyhawk::upload {

namespace {
// One fixed name for the folder, so two calls of take on it must not run at once. adopt_leftovers
// looks for the same name, and the two must change together.
constexpr std::string_view kIncoming = "incoming.rec";

// Lower case only: the same digest in capitals is not accepted as a copy's name.
bool is_hex_digest(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
// The whole file, if it holds at most `limit` bytes.
std::expected<std::string, std::string> read_file_bounded(const std::filesystem::path& path, std::uintmax_t limit) {
  std::error_code ec;
  // Checked before opening, so a folder or a pipe is refused instead of being read.
  if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(std::string("not a regular file"));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("cannot open it"));
  std::string bytes;
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.bad()) return std::unexpected(std::string("cannot read it"));
    // The last read usually comes up short and sets the end and fail flags, but not bad; gcount
    // still gives the bytes it delivered.
    bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    // Checked after each 64 KB piece, so a file that grows while it is read costs at most one
    // piece over the limit.
    if (bytes.size() > limit) return std::unexpected(std::string("it grew past what memory may hold"));
  }
  return bytes;
}
}  // namespace

// 64 digits and the four characters of ".rec" make 68. This test decides which files list() sees,
// so temporary names must not pass it.
bool is_copy_name(const std::string& file_name) {
  return file_name.size() == 68 && file_name.ends_with(".rec") && is_hex_digest(std::string_view(file_name).substr(0, 64));
}

CopyStore::CopyStore(std::filesystem::path dir, CopyLimits limits) : dir_(std::move(dir)), limits_(limits) {}

std::filesystem::path CopyStore::path_of(const std::string& digest) const { return dir_ / (digest + ".rec"); }

bool CopyStore::has(const std::string& digest) const {
  if (memory_.contains(digest)) return true;
  std::error_code ec;
  return std::filesystem::is_regular_file(path_of(digest), ec);
}

std::shared_ptr<const std::string> CopyStore::in_memory(const std::string& digest) const {
  const auto it = memory_.find(digest);
  return it == memory_.end() ? nullptr : it->second.bytes;
}

std::vector<KeptCopy> CopyStore::list() const {
  std::vector<KeptCopy> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir_, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!is_copy_name(name)) continue;
    // A separate error code: a file that vanishes during the look is skipped, while an error in
    // `ec` would end the whole listing.
    std::error_code meta;
    if (!it->is_regular_file(meta) || meta) continue;
    const auto bytes = it->file_size(meta);
    if (meta) continue;
    const auto taken = it->last_write_time(meta);
    if (meta) continue;
    // Content held in both places is listed once, from memory, so over_limits does not count it
    // twice.
    if (memory_.contains(name.substr(0, 64))) continue;
    out.push_back({it->path(), name.substr(0, 64), bytes, taken, nullptr});
  }
  for (const auto& [digest, copy] : memory_) out.push_back({path_of(digest), digest, copy.bytes->size(), copy.taken, copy.bytes});
  // The digest breaks ties between equal times, so the order does not depend on how the directory
  // is listed.
  std::stable_sort(out.begin(), out.end(), [](const KeptCopy& a, const KeptCopy& b) {
    return a.taken != b.taken ? a.taken < b.taken : a.digest < b.digest;
  });
  return out;
}

// The newcomer counts as one more copy even if its content is already kept. Reaching a limit
// exactly is allowed: with a maximum of 200, 199 waiting copies leave room for one and 200 do not.
// The sizes in the text are rounded down to whole MB.
std::string CopyStore::over_limits(std::uintmax_t incoming_bytes) const {
  const auto copies = list();
  std::uintmax_t total = incoming_bytes;
  for (const auto& c : copies) total += c.bytes;
  if (copies.size() + 1 > limits_.max_copies)
    return std::to_string(copies.size()) + " copies already wait, the most kept is " +
           std::to_string(limits_.max_copies);
  if (total > limits_.max_bytes)
    return "the copies would take " + std::to_string(total / (1024 * 1024)) + " MB, the most kept is " +
           std::to_string(limits_.max_bytes / (1024 * 1024)) + " MB";
  return {};
}

std::expected<KeptCopy, std::string> CopyStore::take(const std::filesystem::path& from) {
  if (auto made = platform::create_private_directories(dir_); !made) return std::unexpected(made.error());
  const auto incoming = dir_ / kIncoming;
  auto digest = copy_and_hash(from, incoming);
  if (!digest) return std::unexpected(digest.error());
  const auto target = path_of(*digest);
  // If a copy with this digest is already there, it is replaced by the same bytes.
  if (auto moved = platform::replace_file(incoming, target, true); !moved) {
    std::error_code ec;
    std::filesystem::remove(incoming, ec);
    return std::unexpected(moved.error());
  }
  std::error_code ec;
  KeptCopy copy{target, *digest, std::filesystem::file_size(target, ec), {}};
  copy.taken = std::filesystem::last_write_time(target, ec);
  return copy;
}

std::expected<KeptCopy, std::string> CopyStore::take_in_memory(const std::filesystem::path& from) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(from, ec);
  if (ec) return std::unexpected(platform::describe_error(ec));
  // Refuses by size before reading anything, and also keeps the subtraction below from going under
  // zero. With 100 MB held of 128 MB, the read may then take at most 28 MB, even if the file has
  // grown since.
  if (memory_bytes_ + size > limits_.max_memory_bytes)
    return std::unexpected("the copies held in memory would take more than " +
                           std::to_string(limits_.max_memory_bytes / (1024 * 1024)) + " MB");
  auto bytes = std::make_shared<std::string>();
  // Read whole before anything is hashed: what is kept and what is named are the same bytes.
  auto read = read_file_bounded(from, limits_.max_memory_bytes - memory_bytes_);
  if (!read) return std::unexpected(read.error());
  *bytes = std::move(*read);
  platform::Sha256 sha;
  sha.update(*bytes);
  const auto d = sha.finish();
  const auto digest = text::to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  // The time of taking, not the source file's own time, which places the copy in the oldest-first
  // order of list().
  const auto taken = std::filesystem::file_time_type::clock::now();
  // Known content keeps its first entry and time, and its bytes are not added to the total again.
  if (!memory_.contains(digest)) {
    memory_bytes_ += bytes->size();
    memory_.emplace(digest, MemoryCopy{bytes, taken});
  }
  // Shares the held bytes, so they stay alive for the caller even after the store drops its entry.
  return KeptCopy{path_of(digest), digest, bytes->size(), taken, memory_.at(digest).bytes};
}

std::expected<void, std::string> CopyStore::write_memory_copies() {
  if (memory_.empty()) return {};
  if (auto made = platform::create_private_directories(dir_); !made) return std::unexpected(made.error());
  for (auto it = memory_.begin(); it != memory_.end();) {
    const auto target = path_of(it->first);
    auto tmp = target;
    // The process id keeps two running programs off each other's temporary file, and the ending
    // makes is_copy_name refuse it.
    tmp += ".tmp-" + std::to_string(platform::process_id());
    auto written = platform::write_private_file(tmp, *it->second.bytes, true);
    if (written) written = platform::replace_file(tmp, target, true);
    if (!written) {
      std::error_code ignored;
      std::filesystem::remove(tmp, ignored);
      // Stops at the first error. Copies already written have left memory; this one and those
      // after it stay there for the next call.
      return std::unexpected(written.error());
    }
    // Must come before the erase, which destroys the entry the size is read from.
    memory_bytes_ -= it->second.bytes->size();
    it = memory_.erase(it);
  }
  return {};
}

std::vector<std::string> CopyStore::adopt_leftovers() {
  std::vector<std::string> problems;
  for (const char* name : {"temp.rec", "incoming.rec"}) {
    const auto path = dir_ / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    auto digest = hash_file(path);
    if (!digest) {
      problems.push_back("cannot hash " + path.string() + ": " + digest.error());
      // One file that cannot be hashed does not keep the other from being adopted.
      continue;
    }
    if (auto moved = platform::replace_file(path, path_of(*digest), true); !moved)
      problems.push_back("cannot keep " + path.string() + ": " + moved.error());
  }
  return problems;
}

// Drops the copy from both places. The one in memory is gone even when the removal from the disk
// then fails.
std::expected<void, std::string> CopyStore::remove(const std::string& digest) {
  if (const auto it = memory_.find(digest); it != memory_.end()) {
    memory_bytes_ -= it->second.bytes->size();
    memory_.erase(it);
  }
  std::error_code ec;
  // A file that is not there is no error for this call, so `ec` is set only when a removal really
  // failed.
  std::filesystem::remove(path_of(digest), ec);
  if (ec) return std::unexpected(platform::describe_error(ec));
  return {};
}

}  // namespace tallyhawk::upload
