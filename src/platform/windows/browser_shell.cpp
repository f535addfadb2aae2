// Addresses go to the shell's "open" verb, folders to Explorer. Explorer reads its own command
// line, not by the C runtime's rules: "/select," must be followed directly by the quoted path.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "common/text.h"
#include "platform/browser.h"
#include "platform/launch.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

namespace {
std::wstring explorer_path() {
  wchar_t windows[MAX_PATH] = {};
  const UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"explorer.exe";
  return std::wstring(windows, n) + L"\\explorer.exe";
}

std::expected<void, std::string> run_explorer(const std::wstring& argument) {
  const std::wstring program = explorer_path();
  std::wstring line = L"\"" + program + L"\" " + argument;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    return std::unexpected(win::last_error_text());
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

// An absolute path, so that a folder name can never read as one of Explorer's switches.
std::expected<std::filesystem::path, std::string> absolute_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  return absolute.make_preferred();
}
}  // namespace

std::expected<void, std::string> open_in_browser(const std::string& url) {
  if (!text::starts_with_icase(url, "https://") && !text::starts_with_icase(url, "http://"))
    return std::unexpected(std::string("only web addresses are opened"));
  const std::wstring target = win::widen(url);
  // The shell may hand the address to an extension through COM, which must be set up on the
  // calling thread first (addresses are opened from threads of their own); a thread that already
  // has COM keeps it as it is.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto rc = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (rc <= 32) return std::unexpected("the shell could not open it (" + std::to_string(rc) + ")");
  return {};
}

std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::unexpected(std::string("not a folder"));
  const auto absolute = absolute_path(folder);
  if (!absolute) return std::unexpected(absolute.error());
  return run_explorer(win::quote_argument(absolute->native()));
}

std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& item) {
  const auto absolute = absolute_path(item);
  if (!absolute) return std::unexpected(absolute.error());
  const std::wstring& path = absolute->native();
  // Windows names cannot hold a quote; one here would end the path early.
  if (path.find(L'"') != std::wstring::npos) return std::unexpected(std::string("not a file name"));
  return run_explorer(L"/select,\"" + path + L"\"");
}

}  // namespace tallyhawk::platform
