#pragma once
// Starting with the user's session: the site copy's autostart entry, and the
// start-up housekeeping that keeps it pointing at the copy that runs.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/autostart_entry.h"
#include "platform/path_case.h"

namespace tallyhawk {

struct Config;

class Autostart {
 public:
  using ExecutablePath = std::function<std::expected<std::filesystem::path, std::string>()>;
  // `paths_ignore_case` says whether two paths that differ only in letter case name one program.
  Autostart(platform::AutostartEntry& entry, ExecutablePath executable_path,
            bool paths_ignore_case = platform::paths_ignore_case());

  bool is_autostart_on();
  std::expected<void, std::string> set_autostart(bool on);
  std::optional<std::string> read_run_value();

  // At every start: an entry naming another copy of the program is pointed at this one.
  void repoint_autostart();
  // The Store copy removes what a site copy left behind.
  void remove_site_autostart();
  // Once per installation autostart is switched on; `settings` are those loaded at start.
  void apply_autostart_default(bool first_run, const Config& settings);

 private:
  platform::AutostartEntry& entry_;
  ExecutablePath executable_path_;
  bool paths_ignore_case_;
};

bool started_by_autostart(std::span<const std::string> args);

// The form two program paths are compared in: trimmed, unquoted, trimmed, and lower case where
// the system's paths ignore case.
std::string path_comparison_form(std::string_view path, bool ignore_case);

inline constexpr std::string_view kAutostartArgument = "--autostart";

}  // namespace tallyhawk
