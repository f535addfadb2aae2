#include <windows.h>

#include <cstdlib>

#include "platform/shared_library.h"
#include "platform/windows/wide.h"

namespace tallyhawk::platform {

namespace {
class DllLibrary final : public SharedLibrary {
 public:
  explicit DllLibrary(HMODULE module) : module_(module) {}
  // Not freed: code of the library (threads, callbacks) may still run while the process ends.
  ~DllLibrary() override = default;
  void* function(const char* name) const override {
    return reinterpret_cast<void*>(::GetProcAddress(module_, name));
  }

 private:
  HMODULE module_;
};
}  // namespace

std::expected<std::unique_ptr<SharedLibrary>, std::string> load_shared_library(const std::filesystem::path& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  // What the library needs beside it is found in its own folder first, as the game itself loads it.
  HMODULE module = ::LoadLibraryExW(absolute.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) module = ::LoadLibraryW(absolute.c_str());
  if (module == nullptr) return std::unexpected(win::last_error_text());
  return std::make_unique<DllLibrary>(module);
}

void set_environment_variable(const std::string& name, const std::string& value) {
  // Both copies of the environment: the system's, which the library may read, and the C runtime's.
  const std::wstring n = win::widen(name), v = win::widen(value);
  ::SetEnvironmentVariableW(n.c_str(), v.c_str());
  ::_wputenv_s(n.c_str(), v.c_str());
}

}  // namespace tallyhawk::platform
