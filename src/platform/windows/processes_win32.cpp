/*
 * Lists the running processes from a system snapshot and ends one by its id. The single table
 * object holds no state: each list() takes a new snapshot, and terminate() opens the process
 * afresh from the id.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "platform/processes.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

namespace {
class SnapshotProcessTable final : public ProcessTable {
 public:
  std::expected<std::vector<ProcessInfo>, std::string> list() override {
    win::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return std::unexpected(win::last_error_text());
    std::vector<ProcessInfo> out;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
      ProcessInfo info;
      info.pid = entry.th32ProcessID;
      // Only processes that could also be ended are of interest; others are listed without a path.
      win::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, info.pid));
      if (process.valid()) {
        wchar_t path[1024];
        DWORD size = 1024;
        // size goes in as the capacity and comes back as the length without the zero; a path that
        // does not fit leaves program_path untouched.
        if (::QueryFullProcessImageNameW(process.get(), 0, path, &size)) info.program_path = win::narrow({path, size});
      }
      out.push_back(std::move(info));
    }
    return out;
  }

  // True means the end was set going, not that the process is already gone.
  bool terminate(std::uint32_t pid, int exit_code) override {
    win::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
    return process.valid() && ::TerminateProcess(process.get(), static_cast<UINT>(exit_code));
  }
};
}  // namespace

ProcessTable& system_process_table() {
  static SnapshotProcessTable table;
  return table;
}

}  // namespace tallyhawk::platform
