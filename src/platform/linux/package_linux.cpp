#include "platform/package.h"

namespace tallyhawk::platform {

// There is no Store package on Linux: every copy is the program file from the site.
std::optional<std::string> package_family_name() {
  return std::nullopt;
}

bool store_package_installed(std::string_view) {
  return false;
}

bool launch_store_copy(std::string_view) {
  return false;
}

}  // namespace tallyhawk::platform
