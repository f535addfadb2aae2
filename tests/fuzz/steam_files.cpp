// Steam's library folder list and app manifests, as Steam or anybody else may have left them.
#include "fuzz_check.h"
#include "steam/steam_library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallyhawk::steam;
  const auto text = fuzz_text(data, size);
  for (const auto& [key, value] : quoted_token_pairs(text)) {
    FUZZ_CHECK(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
  }
  const auto folders = library_folders("/steam", text);
  FUZZ_CHECK(!folders.empty() && folders.front() == "/steam");
  for (const auto& folder : folders) FUZZ_CHECK(!folder.empty() && folder.find('\0') == std::string::npos);
  // The folder a manifest names is joined to a library path: it must stay one level inside.
  if (const auto dir = manifest_install_dir(text)) {
    FUZZ_CHECK(!dir->empty() && *dir != "." && *dir != "..");
    FUZZ_CHECK(dir->find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
  }
  return 0;
}
