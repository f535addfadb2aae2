#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <ctime>

#include "platform/system.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

namespace {
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path != nullptr && *path != 0)
    out = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  return out;
}

// Windows sets these to the known folders for every process; a value given explicitly (a test
// run, a portable setup) takes a different folder in the same way XDG variables do on Linux.
std::optional<std::filesystem::path> absolute_env(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  if (value == nullptr || *value == 0) return std::nullopt;
  std::filesystem::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}
}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto dir = absolute_env(L"APPDATA")) return dir;
  return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto dir = absolute_env(L"LOCALAPPDATA")) return dir;
  return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> runtime_dir() {
  return std::nullopt;
}

std::optional<std::filesystem::path> home_dir() {
  if (auto dir = absolute_env(L"USERPROFILE")) return dir;
  return known_folder(FOLDERID_Profile);
}

std::filesystem::path default_replay_dir() {
  return roaming_app_data_dir().value_or(".") / "Relic Entertainment" / "Dawn of War" / "PLAYBACK";
}

std::expected<std::filesystem::path, std::string> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(win::last_error_text());
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::unexpected(std::string("the program path is too long"));
    buffer.resize(buffer.size() * 2);
  }
}

void end_process(int code) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  std::abort();  // not reached: the call ends the caller too
}

std::uint32_t process_id() {
  return ::GetCurrentProcessId();
}

bool process_alive(std::uint32_t pid) {
  if (pid == 0) return false;
  win::Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // A process of another user cannot be opened but exists all the same.
  if (!process.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;
  return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::string user_locale_name() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) > 0)
    return win::narrow(name);
  return "";
}

std::optional<TimeOfDay> local_time_of_day(long long unix_seconds) {
  const auto t = static_cast<__time64_t>(unix_seconds);
  tm local{};
  if (::_localtime64_s(&local, &t) != 0) return std::nullopt;
  return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec};
}

std::optional<LocalDateTime> local_date_time(long long unix_seconds) {
  const auto t = static_cast<__time64_t>(unix_seconds);
  tm local{};
  if (::_localtime64_s(&local, &t) != 0) return std::nullopt;
  return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour,        local.tm_min,     local.tm_sec};
}

bool runs_on_windows() {
  return true;
}

// Every interactive Windows session has a desktop; a service would be the exception, and the
// program is never one.
bool has_display() {
  return true;
}

}  // namespace tallyhawk::platform
