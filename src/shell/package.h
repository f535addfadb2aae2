#pragma once

#include <optional>
#include <string>

namespace tallyhawk {

// Whether this process was installed from the Store; computed once per process.
bool is_packaged();

// The package manager that installed this copy ("dpkg"), computed once per process. Such a copy
// is neither a Store copy nor updated from the site: the package manager brings new versions.
std::optional<std::string> system_package_manager();

// "store" or "site".
std::string installation_kind();

// "TallyhawkUploader/{version} ({kind})": the program's User-Agent.
std::string user_agent();

}  // namespace tallyhawk
