#include <windows.h>
#include <shellapi.h>

#include "platform/arguments.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

// `argv` is in the narrow code page, which cannot spell every path; the wide command line can.
std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(win::narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

}  // namespace tallyhawk::platform
