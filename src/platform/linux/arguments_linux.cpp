#include "platform/arguments.h"

namespace tallyhawk::platform {

// Linux passes the bytes as they were given; the program takes them to be UTF-8.
std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace tallyhawk::platform
