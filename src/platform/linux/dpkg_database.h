#pragma once
// What dpkg's database says about a file: the list of files each installed package owns.

#include <filesystem>
#include <string_view>

namespace tallyhawk::platform {

// dpkg's database on this system.
inline constexpr const char* kDpkgInfoDir = "/var/lib/dpkg/info";

// Whether `package` (for any architecture) is installed by dpkg with `file` among its files,
// according to the database in `info_dir`.
bool dpkg_package_owns(const std::filesystem::path& info_dir, std::string_view package,
                       const std::filesystem::path& file);

// The running program's file: /proc/self/exe names a file replaced by an upgrade while it runs
// with " (deleted)" after it; the copy is still the installed one.
std::filesystem::path installed_program_path(std::string_view proc_exe_target);

}  // namespace tallyhawk::platform
