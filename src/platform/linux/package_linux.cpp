#include <chrono>
#include <string>

#include "platform/linux/dpkg_query.h"
#include "platform/package.h"
#include "platform/piped_process.h"
#include "platform/system.h"

namespace tallyhawk::platform {

namespace {
constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return line;
}
}  // namespace

bool dpkg_search_names_owner(std::string_view output, std::string_view package,
                             const std::filesystem::path& file) {
  // Each line is "{package}[:{arch}][, {package}...]: {path}"; diversions have lines of their own.
  const std::string suffix = ": " + file.string();
  while (!output.empty()) {
    const auto end = output.find('\n');
    std::string_view line = trim_line(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    if (line.starts_with("diversion ") || !line.ends_with(suffix)) continue;
    std::string_view owners = line.substr(0, line.size() - suffix.size());
    while (!owners.empty()) {
      const auto comma = owners.find(", ");
      std::string_view owner = owners.substr(0, comma);
      owners = comma == std::string_view::npos ? std::string_view{} : owners.substr(comma + 2);
      if (const auto colon = owner.find(':'); colon != std::string_view::npos) owner = owner.substr(0, colon);
      if (owner == package) return true;
    }
  }
  return false;
}

std::filesystem::path installed_program_path(std::string_view proc_exe_target) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (proc_exe_target.ends_with(kDeleted)) proc_exe_target.remove_suffix(kDeleted.size());
  return std::filesystem::path(proc_exe_target);
}

std::optional<std::string> system_package_manager(std::string_view package) {
  using namespace std::chrono_literals;
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  const auto file = installed_program_path(exe->string());
  // Packages put programs under /usr (or /opt); a copy in the player's own folders or a build
  // tree is never asked about, so that it starts without waiting for dpkg.
  const std::string text = file.string();
  if (!text.starts_with("/usr/") && !text.starts_with("/opt/")) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::exists(kDpkgQuery, ec)) return std::nullopt;
  auto child = start_piped_process(kDpkgQuery, {"--search", "--", text});
  if (!child) return std::nullopt;
  (*child)->close_input();
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline && output.size() < (1u << 20)) {
    if ((*child)->read_output(output, 200ms) == PipedProcess::Read::ended) break;
  }
  if (dpkg_search_names_owner(output, package, file)) return "dpkg";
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

// Debian's list is dpkg's own, and a copy dpkg installed never updates itself.
bool record_installed_version(const std::filesystem::path&, std::string_view) {
  return false;
}

}  // namespace tallyhawk::platform
