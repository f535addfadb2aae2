#pragma once
// Windows hands a program one command line, which the program splits itself: these are the
// rules the C runtime and CommandLineToArgvW split by.

#include <string>
#include <string_view>
#include <vector>

namespace tallyhawk::platform::win {

// One argument written so that it reads back as exactly `arg`: as it is when it needs no quotes,
// otherwise in double quotes, with its quotes escaped and the backslashes before them doubled.
std::wstring quote_argument(std::wstring_view arg);

// A program path and its arguments as one command line.
std::wstring command_line(std::wstring_view program, const std::vector<std::string>& args);

}  // namespace tallyhawk::platform::win
