#pragma once
// The per-user entry that starts a program when the user logs on.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tallyhawk::platform {

class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;
  // The command the entry runs, as the program path in double quotes, a space and the
  // argument (the form `write` produces); none without an entry.
  virtual std::optional<std::string> read_command() = 0;
  // Writes the entry afresh, running `program` with `argument`; any mark by which the
  // desktop disabled it is dropped.
  virtual std::expected<void, std::string> write(const std::filesystem::path& program,
                                                 const std::string& argument) = 0;
  // Removes the entry; a missing entry is fine.
  virtual void remove() = 0;
  // Whether the desktop keeps its own "disabled" mark for the entry.
  virtual bool has_disabled_mark() = 0;
  virtual void remove_disabled_mark() = 0;
};

// The entry of this program in the user's autostart folder.
AutostartEntry& system_autostart_entry();

}  // namespace tallyhawk::platform
