#pragma once
// Reports changes of a folder's direct entries from a thread of its own.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tallyhawk::platform {

struct WatchEvent {
  enum class Kind { change, error, closed };
  Kind kind = Kind::change;
  std::vector<std::filesystem::path> paths;  // change
  std::string error;                         // error
  // With an error: the system dropped changes (its queue overflowed), so which names changed
  // is unknown and the folder must be looked at whole.
  bool missed_changes = false;
};

// Stops watching when destroyed; `deliver` is not called after that.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

std::expected<std::unique_ptr<FolderWatch>, std::string> watch_folder(
    const std::filesystem::path& folder, std::function<void(WatchEvent)> deliver);

}  // namespace tallyhawk::platform
