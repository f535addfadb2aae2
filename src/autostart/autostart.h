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

namespace tallyhawk {

struct Config;

class Autostart {
 public:
  using ExecutablePath = std::function<std::expected<std::filesystem::path, std::string>()>;
  Autostart(platform::AutostartEntry& entry, ExecutablePath executable_path);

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
};

bool started_by_autostart(std::span<const std::string> args);

// The form two program paths are compared in: trimmed, unquoted, trimmed, lower case.
std::string path_comparison_form(std::string_view path);

inline constexpr std::string_view kAutostartArgument = "--autostart";

}  // namespace tallyhawk
