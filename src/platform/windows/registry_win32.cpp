/*
 * Reads registry values through a key handle that closes itself, and hands back an empty optional
 * when opening, querying or the type check fails. read_string and value_exists open the key
 * themselves, while read_dword works on one the caller has opened and keeps.
 */
#include "platform/windows/registry.h"

#include <vector>

namespace tallyhawk::platform::win {

namespace {
class Key {
 public:
  Key(HKEY root, const wchar_t* path, REGSAM access) {
    if (::RegOpenKeyExW(root, path, 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};
}  // namespace

std::optional<std::wstring> read_string(HKEY root, const wchar_t* key, const wchar_t* name, REGSAM view) {
  Key opened(root, key, KEY_QUERY_VALUE | view);
  if (opened.get() == nullptr) return std::nullopt;
  DWORD type = 0, size = 0;
  if (::RegQueryValueExW(opened.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
  // "abc" stored with its zero takes 8 bytes, so there is room for 5 elements; the second query
  // returns 8 bytes, 4 characters, and the trim below leaves 3. If the value outgrows the buffer
  // between the queries, the second one fails and the result is none.
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
  DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(opened.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // The stored text need not end with a zero; the extra element guarantees one.
  std::wstring value(data.data(), std::min<size_t>(bytes / sizeof(wchar_t), data.size()));
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

std::optional<std::uint32_t> read_dword(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  BYTE data[4] = {};
  DWORD size = sizeof data;
  if (::RegQueryValueExW(key, name, nullptr, &type, data, &size) != ERROR_SUCCESS || size != 4) return std::nullopt;
  if (type == REG_DWORD) return std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
                                std::uint32_t(data[3]) << 24;
  // The bytes 00 00 01 02 give 258 here, as 02 01 00 00 do for REG_DWORD.
  if (type == REG_DWORD_BIG_ENDIAN)
    return std::uint32_t(data[3]) | std::uint32_t(data[2]) << 8 | std::uint32_t(data[1]) << 16 |
           std::uint32_t(data[0]) << 24;
  return std::nullopt;
}

// A value of any type counts, even one with no data.
bool value_exists(HKEY root, const wchar_t* key, const wchar_t* name) {
  Key opened(root, key, KEY_QUERY_VALUE);
  return opened.get() != nullptr &&
         ::RegQueryValueExW(opened.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

}  // namespace tallyhawk::platform::win
