// Steam's registry.vdf: any text, however deep or broken, reads to known values or nothing.
#include "fuzz_check.h"
#include "platform/linux/steam_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto registry = tallyhawk::platform::parse_steam_registry(fuzz_text(data, size));
  if (!registry.client.known) FUZZ_CHECK(registry.client.pid == 0 && registry.client.active_user == 0);
  return 0;
}
