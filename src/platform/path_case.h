#pragma once
// Whether the system's file names ignore letter case, so that two spellings of a path that differ
// only in case name the same file.

namespace tallyhawk::platform {

bool paths_ignore_case();

}  // namespace tallyhawk::platform
