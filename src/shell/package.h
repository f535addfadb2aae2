#pragma once

#include <string>

namespace tallyhawk {

// Whether this process was installed from the Store; computed once per process.
bool is_packaged();

// "store" or "site".
std::string installation_kind();

// "TallyhawkUploader/{version} ({kind})": the program's User-Agent.
std::string user_agent();

}  // namespace tallyhawk
