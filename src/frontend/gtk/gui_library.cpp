#include "frontend/gtk/gui_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

extern "C" {
// Filled by the build from gui_functions.txt: the slots the jumps go through, and their names.
__attribute__((visibility("hidden"))) extern void (*tallyhawk_gui_slots[])();
extern const char* const tallyhawk_gui_names[];
extern const std::size_t tallyhawk_gui_count;

[[noreturn]] void tallyhawk_gui_not_loaded() {
  std::fputs("the desktop toolkit was called before it was loaded\n", stderr);
  std::abort();
}
}

namespace tallyhawk {

std::expected<void, std::string> load_gui_library() {
  static std::once_flag once;
  static std::expected<void, std::string> outcome;
  std::call_once(once, [] {
    // Global and bound lazily, as if linked: the toolkit's own modules (input methods, themes,
    // accessibility) find its symbols the usual way, and only the functions used are looked up.
    // Never closed.
    void* libraries[2] = {};
    const char* const names[2] = {"libgtk-3.so.0", "libayatana-appindicator3.so.1"};
    for (std::size_t i = 0; i < 2; ++i) {
      libraries[i] = dlopen(names[i], RTLD_LAZY | RTLD_GLOBAL);
      if (libraries[i] == nullptr) {
        const char* why = dlerror();
        outcome = std::unexpected(std::string("cannot load the desktop toolkit: ") +
                                  (why != nullptr ? why : names[i]));
        return;
      }
    }
    // Each handle reaches its library's own dependencies too (GDK, Pango, Cairo, ATK...). The
    // slots are filled only once every function is found: a toolkit lacking one is refused whole.
    std::vector<void (*)()> found(tallyhawk_gui_count);
    for (std::size_t i = 0; i < tallyhawk_gui_count; ++i) {
      void* address = nullptr;
      for (void* library : libraries)
        if (address == nullptr) address = dlsym(library, tallyhawk_gui_names[i]);
      if (address == nullptr) {
        outcome = std::unexpected(std::string("the desktop toolkit has no ") + tallyhawk_gui_names[i]);
        return;
      }
      found[i] = reinterpret_cast<void (*)()>(address);
    }
    std::copy(found.begin(), found.end(), tallyhawk_gui_slots);
  });
  return outcome;
}

}  // namespace tallyhawk
