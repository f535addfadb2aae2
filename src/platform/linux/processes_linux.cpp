#include <signal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/processes.h"

namespace tallyhawk::platform {

namespace {
class ProcProcessTable final : public ProcessTable {
 public:
  std::expected<std::vector<ProcessInfo>, std::string> list() override {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec) return std::unexpected(ec.message());
    std::vector<ProcessInfo> out;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      const auto& entry = *it;
      const auto name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      ProcessInfo info;
      info.pid = static_cast<std::uint32_t>(std::stoul(name));
      std::error_code link_ec;
      // Processes of other users cannot be read; they are listed without a path.
      auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_ec);
      if (!link_ec) info.program_path = exe.string();
      out.push_back(std::move(info));
    }
    return out;
  }

  bool terminate(std::uint32_t pid, int) override {
    // A signal carries no exit code; SIGKILL matches an immediate end.
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
  }
};
}  // namespace

ProcessTable& system_process_table() {
  static ProcProcessTable table;
  return table;
}

}  // namespace tallyhawk::platform
