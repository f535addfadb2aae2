#pragma once
// Loading a library of another vendor by its full path, and the process environment it reads.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tallyhawk::platform {

class SharedLibrary {
 public:
  virtual ~SharedLibrary() = default;  // the library stays loaded for the life of the process
  // The address of an exported function; null when the library does not export it.
  virtual void* function(const char* name) const = 0;
};

// What the library depends on is found the system's way (on Linux: its own RUNPATH, then the usual folders).
std::expected<std::unique_ptr<SharedLibrary>, std::string> load_shared_library(
    const std::filesystem::path& path);

// Sets a variable of this process's environment; must happen before other threads read it.
void set_environment_variable(const std::string& name, const std::string& value);

}  // namespace tallyhawk::platform
