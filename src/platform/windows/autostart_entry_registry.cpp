// The autostart entry is the program's value under the user's Run key. Explorer keeps its own
// "disabled" mark for it (the startup page of Task Manager) under StartupApproved\Run.

#include <windows.h>

#include "platform/autostart_entry.h"
#include "platform/windows/registry.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

namespace {
constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kApprovedKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const wchar_t* kValueName = L"TallyhawkUploader";

void delete_value(const wchar_t* key_path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValueW(key, kValueName);
  ::RegCloseKey(key);
}

class RunValueEntry final : public AutostartEntry {
 public:
  std::optional<std::string> read_command() override {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0;
    ::RegQueryValueExW(key, kValueName, nullptr, &type, nullptr, nullptr);
    ::RegCloseKey(key);
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    auto value = win::read_string(HKEY_CURRENT_USER, kRunKey, kValueName);
    if (!value) return std::nullopt;
    return win::narrow(*value);
  }

  std::expected<void, std::string> write(const std::filesystem::path& program, const std::string& argument) override {
    // The key belongs to Windows: it is opened, never created.
    HKEY key = nullptr;
    const LONG opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (opened != ERROR_SUCCESS) return std::unexpected(win::error_text(static_cast<DWORD>(opened)));
    const std::wstring data = L"\"" + program.native() + L"\" " + win::widen(argument);
    // Without a terminating zero: the length is exactly the text's.
    const LONG rc = ::RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                     static_cast<DWORD>(data.size() * sizeof(wchar_t)));
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::unexpected(win::error_text(static_cast<DWORD>(rc)));
    return {};
  }

  void remove() override { delete_value(kRunKey); }

  bool has_disabled_mark() override { return win::value_exists(HKEY_CURRENT_USER, kApprovedKey, kValueName); }

  void remove_disabled_mark() override { delete_value(kApprovedKey); }
};
}  // namespace

AutostartEntry& system_autostart_entry() {
  static RunValueEntry entry;
  return entry;
}

}  // namespace tallyhawk::platform
