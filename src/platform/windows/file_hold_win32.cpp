// The game opens temp.rec for writing and lets nobody else in while it records: an ordinary open
// for reading then fails with a sharing violation. That failure is the test.

#include <windows.h>

#include "platform/file_hold.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

bool is_held_by_writer(const std::filesystem::path& path) {
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid()) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace tallyhawk::platform
