#pragma once
// Whether dpkg installed a file, asked through dpkg-query (the database itself is dpkg's own).

#include <filesystem>
#include <string_view>

namespace tallyhawk::platform {

// Whether the output of `dpkg-query --search FILE` names `package` (for any architecture) as an
// owner of exactly `file`.
bool dpkg_search_names_owner(std::string_view output, std::string_view package,
                             const std::filesystem::path& file);

// The running program's file: /proc/self/exe names a file replaced by an upgrade while it runs
// with " (deleted)" after it; the copy is still the installed one.
std::filesystem::path installed_program_path(std::string_view proc_exe_target);

}  // namespace tallyhawk::platform
