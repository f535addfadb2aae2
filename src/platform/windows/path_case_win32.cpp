#include "platform/path_case.h"

namespace tallyhawk::platform {

// NTFS and the other Windows file systems keep the case of a name but find it in any case.
bool paths_ignore_case() {
  return true;
}

}  // namespace tallyhawk::platform
