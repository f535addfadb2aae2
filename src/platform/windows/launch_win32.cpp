#include <windows.h>

#include "platform/launch.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

std::expected<void, std::string> start_program(const std::filesystem::path& program,
                                               const std::vector<std::string>& args) {
  // A bare name is found on the PATH the way the shell finds it; no shell is involved either way.
  std::wstring resolved = program.native();
  if (!program.has_parent_path()) {
    std::wstring found(MAX_PATH, L'\0');
    const DWORD n = ::SearchPathW(nullptr, program.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                  found.data(), nullptr);
    if (n == 0 || n >= found.size()) return std::unexpected(program.string() + ": " + win::last_error_text());
    found.resize(n);
    resolved = found;
  }
  std::wstring line = win::command_line(resolved, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Nothing of this process is inherited: the new program runs on after it ends.
  if (!::CreateProcessW(resolved.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info))
    return std::unexpected(win::last_error_text());
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

}  // namespace tallyhawk::platform
