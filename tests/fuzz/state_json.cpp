// state.json: a record that was read writes back to text that reads as the same record.
#include "fuzz_check.h"
#include "upload/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallyhawk::upload;
  const auto state = parse_uploaded_state(fuzz_text(data, size));
  if (!state) return 0;
  const auto again = parse_uploaded_state(serialize_uploaded_state(*state));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->by_hash == state->by_hash);
  return 0;
}
