#include "platform/windows/command_line.h"

#include "platform/windows/wide.h"

namespace tallyhawk::platform::win {

std::wstring quote_argument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled, and the quote gets one of its own.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, trailing backslashes are doubled so that it stays a closing quote.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::string>& args) {
  // The program part follows simpler rules (no escapes): quotes around it suffice, and a Windows
  // path cannot hold a quote.
  std::wstring line = L"\"" + std::wstring(program) + L"\"";
  for (const auto& a : args) line += L" " + quote_argument(widen(a));
  return line;
}

}  // namespace tallyhawk::platform::win
