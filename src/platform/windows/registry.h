#pragma once
// Reading and writing single registry values, with the types Windows hands back checked.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tallyhawk::platform::win {

// A string value (REG_SZ, REG_EXPAND_SZ taken as stored, the first string of a REG_MULTI_SZ),
// without its terminating zeros; none when the key or the value is missing or of another type.
std::optional<std::wstring> read_string(HKEY root, const wchar_t* key, const wchar_t* name, REGSAM view = 0);
// A REG_DWORD, or a REG_DWORD_BIG_ENDIAN read the right way round; none otherwise.
std::optional<std::uint32_t> read_dword(HKEY key, const wchar_t* name);
bool value_exists(HKEY root, const wchar_t* key, const wchar_t* name);

}  // namespace tallyhawk::platform::win
