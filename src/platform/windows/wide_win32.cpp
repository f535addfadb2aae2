/*
 * Converts text between UTF-8 and UTF-16 by asking Windows for the length first and then filling a
 * string of that size, and builds one-line error texts from the system's messages through the same
 * conversion.
 */
#include "platform/windows/wide.h"

#include <cstdio>

namespace tallyhawk::platform::win {

std::wstring widen(std::string_view utf8) {
  // The API treats a zero length as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // English whatever the user's language: these texts go to the log.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, n));
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages usually end in a full stop and a line break: "Access is denied.\r\n" is cut
  // back to "Access is denied", and error_text can then append "(error 5)" on the same line.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

std::string error_text(DWORD code) {
  const std::string text = system_message(code);
  char number[32];
  std::snprintf(number, sizeof number, "(error %lu)", static_cast<unsigned long>(code));
  return text.empty() ? number : text + " " + number;
}

}  // namespace tallyhawk::platform::win
