#include "upload/copy_store.h"

#include <algorithm>

#include "platform/files.h"
#include "upload/state.h"

namespace tallyhawk::upload {

namespace {
constexpr std::string_view kIncoming = "incoming.rec";

bool is_hex_digest(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
}  // namespace

bool is_copy_name(const std::string& file_name) {
  return file_name.size() == 68 && file_name.ends_with(".rec") && is_hex_digest(std::string_view(file_name).substr(0, 64));
}

CopyStore::CopyStore(std::filesystem::path dir, CopyLimits limits) : dir_(std::move(dir)), limits_(limits) {}

std::filesystem::path CopyStore::path_of(const std::string& digest) const { return dir_ / (digest + ".rec"); }

bool CopyStore::has(const std::string& digest) const {
  std::error_code ec;
  return std::filesystem::is_regular_file(path_of(digest), ec);
}

std::vector<KeptCopy> CopyStore::list() const {
  std::vector<KeptCopy> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir_, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!is_copy_name(name)) continue;
    std::error_code meta;
    if (!it->is_regular_file(meta) || meta) continue;
    const auto bytes = it->file_size(meta);
    if (meta) continue;
    const auto taken = it->last_write_time(meta);
    if (meta) continue;
    out.push_back({it->path(), name.substr(0, 64), bytes, taken});
  }
  std::stable_sort(out.begin(), out.end(), [](const KeptCopy& a, const KeptCopy& b) {
    return a.taken != b.taken ? a.taken < b.taken : a.digest < b.digest;
  });
  return out;
}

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

std::vector<std::string> CopyStore::adopt_leftovers() {
  std::vector<std::string> problems;
  for (const char* name : {"temp.rec", "incoming.rec"}) {
    const auto path = dir_ / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    auto digest = hash_file(path);
    if (!digest) {
      problems.push_back("cannot hash " + path.string() + ": " + digest.error());
      continue;
    }
    if (auto moved = platform::replace_file(path, path_of(*digest), true); !moved)
      problems.push_back("cannot keep " + path.string() + ": " + moved.error());
  }
  return problems;
}

std::expected<void, std::string> CopyStore::remove(const std::string& digest) {
  std::error_code ec;
  std::filesystem::remove(path_of(digest), ec);
  if (ec) return std::unexpected(platform::describe_error(ec));
  return {};
}

}  // namespace tallyhawk::upload
