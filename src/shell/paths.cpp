/*
 * Decides where the program's files live: an override set by ScopedDataDir wins, otherwise a
 * folder under the roaming app data, or under the current directory when the platform names none.
 */
#include "shell/paths.h"

#include <mutex>
#include <utility>

#include "platform/system.h"
#include "shell/identity.h"

namespace tallyhawk {

namespace {
std::mutex override_mutex;
std::filesystem::path data_dir_override;
}  // namespace

std::filesystem::path data_dir() {
  {
    std::lock_guard g(override_mutex);
    if (!data_dir_override.empty()) return data_dir_override;
  }
  return platform::roaming_app_data_dir().value_or(".") / kDataDirName;
}

std::filesystem::path config_path() {
  return data_dir() / "config.toml";
}

ScopedDataDir::ScopedDataDir(std::filesystem::path dir) {
  std::lock_guard g(override_mutex);
  previous_ = std::exchange(data_dir_override, std::move(dir));
}

// Puts the previous override back, so nested objects must be destroyed in reverse order of
// creation.
ScopedDataDir::~ScopedDataDir() {
  std::lock_guard g(override_mutex);
  data_dir_override = std::move(previous_);
}

}  // namespace tallyhawk
