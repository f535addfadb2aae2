#pragma once
// A folder watch for when the system will not give one although the folder is there (the
// user's inotify instances are a per-user limit that other programs use up): every interval it
// compares the folder's names, sizes and modification times with the last look and reports
// the entries that differ. Nothing is read or hashed here, so a large folder costs one listing.

#include <filesystem>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "platform/folder_watch.h"

namespace tallyhawk::upload {

inline constexpr Millis kPollInterval{2000};

std::unique_ptr<platform::FolderWatch> poll_folder(const std::filesystem::path& folder,
                                                   std::function<void(platform::WatchEvent)> deliver, Clock& clock,
                                                   Millis interval = kPollInterval);

}  // namespace tallyhawk::upload
