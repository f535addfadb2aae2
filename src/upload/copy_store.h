#pragma once
// Finished matches kept aside from temp.rec until the site has them: one file per content,
// "{digest}.rec" in the data directory's `pending` folder. The game reuses temp.rec for every
// match, so while uploads are held (no token, a refused token, no profile, the upload limit, a
// site that is down) each finished match survives only here.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tallyhawk::upload {

struct KeptCopy {
  std::filesystem::path path;  // where it is, or would be, on the disk
  std::string digest;
  std::uintmax_t bytes = 0;
  std::filesystem::file_time_type taken{};
  // Set for a copy held in memory because the data directory took no writes.
  std::shared_ptr<const std::string> in_memory;
};

struct CopyLimits {
  std::size_t max_copies = 200;
  std::uintmax_t max_bytes = 1024ull * 1024 * 1024;
  // Of those, what may be held in memory while the disk is full: a finished match is a few
  // hundred KB, so this keeps a season's evening of matches.
  std::uintmax_t max_memory_bytes = 128ull * 1024 * 1024;
};

class CopyStore {
 public:
  explicit CopyStore(std::filesystem::path dir, CopyLimits limits = {});

  const std::filesystem::path& dir() const { return dir_; }
  const CopyLimits& limits() const { return limits_; }

  // Every kept copy, oldest first. Files that are not copies (a partial write of a killed
  // run, anything the player put there) are left alone.
  std::vector<KeptCopy> list() const;
  std::filesystem::path path_of(const std::string& digest) const;
  bool has(const std::string& digest) const;

  // Why a copy of `incoming_bytes` more would go over the limits, or an empty text.
  std::string over_limits(std::uintmax_t incoming_bytes) const;

  // Copies `from` into the store and returns the copy; what is kept is exactly the bytes read,
  // whatever `from` becomes meanwhile.
  std::expected<KeptCopy, std::string> take(const std::filesystem::path& from);
  // The same, held in memory, for when the disk takes no copy; bounded by `max_memory_bytes`.
  std::expected<KeptCopy, std::string> take_in_memory(const std::filesystem::path& from);
  // The content of a copy held in memory, or null.
  std::shared_ptr<const std::string> in_memory(const std::string& digest) const;
  std::size_t memory_count() const { return memory_.size(); }
  // Writes the copies held in memory to the disk, each as soon as it can; the first error, if any.
  std::expected<void, std::string> write_memory_copies();

  // Brings copies kept under another name into the store under their digest: "temp.rec" of
  // earlier versions and "incoming.rec" of a run killed between its copy and its rename.
  // Returns the lines to log for files that could not be adopted.
  std::vector<std::string> adopt_leftovers();

  // Removes the copy; false (with the error) only when it exists and cannot be removed.
  std::expected<void, std::string> remove(const std::string& digest);

 private:
  struct MemoryCopy {
    std::shared_ptr<const std::string> bytes;
    std::filesystem::file_time_type taken;
  };
  std::filesystem::path dir_;
  CopyLimits limits_;
  std::map<std::string, MemoryCopy> memory_;
  std::uintmax_t memory_bytes_ = 0;
};

bool is_copy_name(const std::string& file_name);

}  // namespace tallyhawk::upload
