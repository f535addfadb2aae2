#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tallyhawk::platform {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::string program_path;  // as the system reports it; empty when it could not be read
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual std::expected<std::vector<ProcessInfo>, std::string> list() = 0;
  virtual bool terminate(std::uint32_t pid, int exit_code) = 0;
};

ProcessTable& system_process_table();

}  // namespace tallyhawk::platform
