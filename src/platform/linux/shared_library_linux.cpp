/*
 * Loads shared libraries with dlopen and finds their functions by name; it also sets environment
 * variables for this process.
 */
#include <dlfcn.h>

#include <cstdlib>

#include "platform/shared_library.h"

namespace tallyhawk::platform {

namespace {
class DlLibrary final : public SharedLibrary {
 public:
  explicit DlLibrary(void* handle) : handle_(handle) {}
  // Not closed: code of the library (threads, callbacks) may still run while the process ends.
  ~DlLibrary() override = default;
  // Null when the library has no such symbol.
  void* function(const char* name) const override { return ::dlsym(handle_, name); }

 private:
  void* handle_;
};
}  // namespace

std::expected<std::unique_ptr<SharedLibrary>, std::string> load_shared_library(
    const std::filesystem::path& path) {
  // An absolute path contains a slash, so dlopen skips its library search. RTLD_NOW makes
  // unresolved functions fail here and not at their first call.
  void* handle = ::dlopen(std::filesystem::absolute(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return std::unexpected(std::string(error != nullptr ? error : "dlopen failed"));
  }
  return std::make_unique<DlLibrary>(handle);
}

// Replaces an existing value.
void set_environment_variable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace tallyhawk::platform
