#include "frontend/gtk/webkit_api.h"

#include <dlfcn.h>

namespace tallyhawk {

namespace {
WebKitApi api;
bool loaded = false;
}  // namespace

const WebKitApi* load_webkit(std::string& error) {
  if (loaded) return &api;
  // Global, so that the engine's own plug-ins find its symbols; never closed.
  void* library = dlopen("libwebkit2gtk-4.1.so.0", RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "libwebkit2gtk-4.1.so.0 cannot be loaded";
    return nullptr;
  }
  // The JavaScript and HTTP functions come from the engine's own dependencies.
#define TALLYHAWK_WEBKIT_LOAD(name)                                                  \
  api.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));            \
  if (api.name == nullptr) {                                                         \
    error = "the web engine has no " #name;                                          \
    return nullptr;                                                                  \
  }
  TALLYHAWK_WEBKIT_FUNCTIONS(TALLYHAWK_WEBKIT_LOAD)
#undef TALLYHAWK_WEBKIT_LOAD
  loaded = true;
  return &api;
}

const WebKitApi& webkit() {
  return api;
}

}  // namespace tallyhawk
