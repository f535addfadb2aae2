/*
 * Works out how this copy was installed and puts that into the User-Agent, asking the platform
 * once and caching the answers in function statics.
 */
#include "shell/package.h"

#include "platform/package.h"
#include "shell/identity.h"

namespace tallyhawk {

bool is_packaged() {
  static const bool packaged = [] {
    auto name = platform::package_family_name();
    return name.has_value() && !name->empty();
  }();
  return packaged;
}

std::optional<std::string> system_package_manager() {
  static const std::optional<std::string> manager = platform::system_package_manager(kExecutableName);
  return manager;
}

// Only is_packaged decides; system_package_manager is not consulted.
std::string installation_kind() {
  return is_packaged() ? "store" : "site";
}

std::string user_agent() {
  return "TallyhawkUploader/" + std::string(kVersion) + " (" + installation_kind() + ")";
}

}  // namespace tallyhawk
