#include "platform/path_case.h"

namespace tallyhawk::platform {

// Linux file systems tell "Bin" from "bin"; a case-folding mount is the rare exception, and treating
// it as case-sensitive only costs a rewrite of an entry that was already right.
bool paths_ignore_case() {
  return false;
}

}  // namespace tallyhawk::platform
