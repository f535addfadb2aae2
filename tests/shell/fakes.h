/*
 * In-memory replacements for the process table and the autostart entry, so tests reach no real
 * process or system setting. A test sets the public fields to script answers and failures, then
 * reads them back to see what was called; the fields have no locking.
 */
#pragma once

#include <map>
#include <mutex>

#include "platform/autostart_entry.h"
#include "platform/processes.h"

namespace tallyhawk::testing {

class FakeProcessTable final : public platform::ProcessTable {
 public:
  std::vector<platform::ProcessInfo> processes;
  bool fail_listing = false;
  std::vector<std::uint32_t> terminated;

  std::expected<std::vector<platform::ProcessInfo>, std::string> list() override {
    if (fail_listing) return std::unexpected(std::string("denied"));
    return processes;
  }
  bool terminate(std::uint32_t pid, int) override {
    // Recorded before the outcome is known, so the refused pid 666 is listed too. The processes
    // list stays unchanged.
    terminated.push_back(pid);
    return pid != 666;
  }
};

class FakeAutostartEntry final : public platform::AutostartEntry {
 public:
  std::optional<std::string> command;
  bool disabled_mark = false;
  bool fail_writes = false;
  int writes = 0;

  std::optional<std::string> read_command() override { return command; }
  std::expected<void, std::string> write(const std::filesystem::path& program,
                                         const std::string& argument) override {
    // A refused write leaves the command, the mark and the count as they were, so writes counts
    // successes only.
    if (fail_writes) return std::unexpected(std::string("access denied"));
    ++writes;
    command = "\"" + program.string() + "\" " + argument;
    disabled_mark = false;
    return {};
  }
  void remove() override { command.reset(); }
  bool has_disabled_mark() override { return disabled_mark; }
  void remove_disabled_mark() override { disabled_mark = false; }
};

}  // namespace tallyhawk::testing
