// config.toml: whatever the file holds, a settings record that was read writes back to a file
// that reads as the same record.
#include "fuzz_check.h"
#include "shell/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto config = tallyhawk::parse_config(fuzz_text(data, size));
  if (!config) return 0;
  const auto written = tallyhawk::serialize_config(*config);
  FUZZ_CHECK(written.has_value());
  const auto again = tallyhawk::parse_config(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *config);
  return 0;
}
