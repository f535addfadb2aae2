/*
 * Reads and writes the session's autostart entry through a platform object; nothing is cached, so
 * each question reads the entry afresh. set_autostart is the one place that writes a command:
 * repointing and the first-run default both go through it, and so clear the disabled mark as well.
 * The start-up steps log their failures and return normally, so a broken entry does not stop the
 * start.
 */
#include "autostart/autostart.h"

#include "common/text.h"
#include "shell/config.h"
#include "shell/log.h"

namespace tallyhawk {

Autostart::Autostart(platform::AutostartEntry& entry, ExecutablePath executable_path, bool paths_ignore_case)
    : entry_(entry), executable_path_(std::move(executable_path)), paths_ignore_case_(paths_ignore_case) {}

bool Autostart::is_autostart_on() {
  return entry_.read_command().has_value();
}

std::optional<std::string> Autostart::read_run_value() {
  return entry_.read_command();
}

std::expected<void, std::string> Autostart::set_autostart(bool on) {
  if (on) {
    auto exe = executable_path_();
    if (!exe) return std::unexpected(exe.error());
    // A failed write returns here, before the disabled mark is touched.
    if (auto written = entry_.write(*exe, std::string(kAutostartArgument)); !written) return written;
  } else {
    entry_.remove();
  }
  entry_.remove_disabled_mark();
  return {};
}

std::string path_comparison_form(std::string_view path, bool ignore_case) {
  auto s = text::trim(path);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  // Removing quotes can expose blanks that stood inside them: `" /opt/t "` becomes `/opt/t` only
  // after this second trim.
  s = text::trim(s);
  return ignore_case ? text::to_lower_unicode(s) : std::string(s);
}

void Autostart::repoint_autostart() {
  const auto value = read_run_value();
  // No entry means autostart is off; writing one here would switch it on unasked.
  if (!value) return;
  const auto exe = executable_path_();
  if (!exe) {
    log_line("could not check the autostart entry: " + exe.error());
    return;
  }
  const auto trimmed = text::trim(*value);
  // From `"/opt/t" --autostart` the 11 characters of the argument are cut and the rest compares as
  // `/opt/t`. A value that does not end in the argument is rewritten even if it names this
  // program.
  if (trimmed.ends_with(kAutostartArgument)) {
    const auto named = trimmed.substr(0, trimmed.size() - kAutostartArgument.size());
    if (path_comparison_form(named, paths_ignore_case_) ==
        path_comparison_form(exe->string(), paths_ignore_case_))
      return;
  }
  if (auto switched = set_autostart(true); switched) {
    log_line("autostart pointed at another copy of the uploader - repointed at this one");
  } else {
    log_line("could not check the autostart entry: " + switched.error());
  }
}

void Autostart::remove_site_autostart() {
  // Read before the removal, so that a mark left without an entry can still be reported below.
  const bool had_mark = entry_.has_disabled_mark();
  entry_.remove_disabled_mark();
  if (read_run_value()) {
    entry_.remove();
    // The removal reports nothing used here, so a second read shows whether it took effect.
    if (read_run_value()) {
      log_line(
          "could not remove the .exe copy's autostart entry: the delete did not reach the real registry "
          "(write "
          "virtualization still on)");
    } else {
      log_line("removed the .exe copy's autostart entry - this Store copy starts with Windows itself");
    }
  } else if (had_mark && !entry_.has_disabled_mark()) {
    log_line("removed the .exe copy's autostart entry - this Store copy starts with Windows itself");
  }
}

void Autostart::apply_autostart_default(bool first_run, const Config& settings) {
  if (!first_run && settings.autostart_default_applied) return;
  if (auto switched = set_autostart(true); switched) {
    log_line("autostart switched on by default (first run or first start of 0.3.0)");
  } else {
    log_line("could not switch autostart on by default: " + switched.error());
  }
  // Recorded even when switching on failed, so later starts do not try again.
  if (auto saved = Config::update([](Config& fresh) { fresh.autostart_default_applied = true; }); !saved)
    log_line("could not record the autostart default: " + saved.error());
}

bool started_by_autostart(std::span<const std::string> args) {
  for (const auto& a : args)
    if (a == kAutostartArgument) return true;
  return false;
}

}  // namespace tallyhawk
