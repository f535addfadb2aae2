#include <fstream>
#include <string>

#include "platform/linux/dpkg_database.h"
#include "platform/package.h"
#include "platform/system.h"

namespace tallyhawk::platform {

bool dpkg_package_owns(const std::filesystem::path& info_dir, std::string_view package,
                       const std::filesystem::path& file) {
  // A package of the machine's own architecture lists its files in "{name}.list"; one installed
  // for several architectures in "{name}:{arch}.list".
  std::error_code ec;
  for (std::filesystem::directory_iterator it(info_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!name.ends_with(".list")) continue;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 5);
    if (stem != package && !(stem.starts_with(package) && stem.size() > package.size() &&
                             stem[package.size()] == ':'))
      continue;
    std::ifstream in(it->path());
    for (std::string line; std::getline(in, line);)
      if (line == file.string()) return true;
  }
  return false;
}

std::filesystem::path installed_program_path(std::string_view proc_exe_target) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (proc_exe_target.ends_with(kDeleted)) proc_exe_target.remove_suffix(kDeleted.size());
  return std::filesystem::path(proc_exe_target);
}

std::optional<std::string> system_package_manager(std::string_view package) {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  if (dpkg_package_owns(kDpkgInfoDir, package, installed_program_path(exe->string()))) return "dpkg";
  return std::nullopt;
}

// There is no Store package on Linux: every copy is the program file from the site.
std::optional<std::string> package_family_name() {
  return std::nullopt;
}

bool store_package_installed(std::string_view) {
  return false;
}

bool launch_store_copy(std::string_view) {
  return false;
}

}  // namespace tallyhawk::platform
