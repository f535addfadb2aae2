#pragma once

#include <string>
#include <vector>

namespace tallyhawk::platform {

// The arguments after the program's own path, as UTF-8 whatever the system hands `main`.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace tallyhawk::platform
