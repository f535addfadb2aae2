// Package identity. The two calls are looked up at run time: a missing export (an old system, a
// Wine without them) means what "no package" means.

#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "platform/package.h"
#include "platform/windows/registry.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

namespace {
template <typename F>
F kernel_function(const char* name) {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)));
}
}  // namespace

std::optional<std::string> package_family_name() {
  using Fn = LONG(WINAPI*)(UINT32*, PWSTR);
  static const auto get = kernel_function<Fn>("GetCurrentPackageFamilyName");
  if (get == nullptr) return std::nullopt;
  UINT32 length = 0;
  get(&length, nullptr);
  if (length == 0) return std::nullopt;
  std::wstring name(length, L'\0');
  if (get(&length, name.data()) != ERROR_SUCCESS) return std::nullopt;
  name.resize(wcsnlen(name.c_str(), name.size()));
  if (name.empty()) return std::nullopt;
  return win::narrow(name);
}

bool store_package_installed(std::string_view family) {
  using Fn = LONG(WINAPI*)(PCWSTR, UINT32*, PWSTR*, UINT32*, WCHAR*);
  static const auto get = kernel_function<Fn>("GetPackagesByPackageFamily");
  if (get == nullptr) return false;
  UINT32 count = 0;
  UINT32 buffer_length = 0;
  const std::wstring name = win::widen(family);
  const LONG rc = get(name.c_str(), &count, nullptr, &buffer_length, nullptr);
  return (rc == ERROR_SUCCESS || rc == ERROR_INSUFFICIENT_BUFFER) && count > 0;
}

// The Windows installers (the site's .exe, the per-user setup) leave updates to the program itself.
std::optional<std::string> system_package_manager(std::string_view) {
  return std::nullopt;
}

bool record_installed_version(const std::filesystem::path& program, std::string_view version) {
  // The key the per-user installer writes (packaging/windows/tallyhawk-uploader.nsi).
  constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TallyhawkUploader";
  // Only the entry of this very copy: another installed copy elsewhere keeps its own version.
  const auto location = win::read_string(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation");
  if (!location) return false;
  std::error_code ec;
  if (!std::filesystem::equivalent(std::filesystem::path(*location), program.parent_path(), ec) || ec) return false;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
  const std::wstring text = win::widen(version);
  const bool written = ::RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  ::RegCloseKey(key);
  return written;
}

bool launch_store_copy(std::string_view address) {
  const std::wstring target = win::widen(address);
  const auto rc = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return rc > 32;
}

}  // namespace tallyhawk::platform
