#pragma once
// Wine hands https addresses to the program named in its WineBrowser key: here a script that
// notes each address in a file, so a test sees what would have opened in the player's browser.

#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/windows/wide.h"
#include "support/temp_dir.h"

namespace tallyhawk::testing {

// Where Wine's shell sends a web address: a script that writes it down next to itself, for as long
// as this lives.
class RecordedBrowser {
 public:
  explicit RecordedBrowser(const TempDir& tmp) : opened_(tmp / "opened-addresses") {
    const auto script = tmp / "browser.sh";
    testing::write_file(script, "printf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened-addresses\"\n");
    using UnixName = char*(__cdecl*)(const wchar_t*);
    const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr) return;
    char* name = unix_name(script.c_str());
    if (name == nullptr) return;
    const std::wstring command = L"/bin/sh " + platform::win::widen(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr) != ERROR_SUCCESS)
      return;
    ::RegSetValueExW(key_, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }
  ~RecordedBrowser() {
    if (key_ == nullptr) return;
    ::RegDeleteValueW(key_, L"Browsers");
    ::RegCloseKey(key_);
  }
  RecordedBrowser(const RecordedBrowser&) = delete;
  RecordedBrowser& operator=(const RecordedBrowser&) = delete;

  bool ready() const { return key_ != nullptr; }
  std::string opened() const {
    std::error_code ec;
    return std::filesystem::exists(opened_, ec) ? testing::read_file(opened_) : "";
  }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Wine\\WineBrowser";
  std::filesystem::path opened_;
  HKEY key_ = nullptr;
};

}  // namespace tallyhawk::testing
