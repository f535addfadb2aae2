// state.journal: whatever the lines hold (a kill in the middle of one, a damaged disk), reading
// never fails, counts every complete line, and an entry that was read writes a line that reads as
// the same entry.
#include <algorithm>

#include "fuzz_check.h"
#include "upload/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallyhawk::upload;
  const auto text = fuzz_text(data, size);
  UploadedState state;
  const auto lines = apply_journal(state, text);
  FUZZ_CHECK(lines == static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  for (const auto& [digest, entry] : state.by_hash) {
    UploadedState again;
    FUZZ_CHECK(apply_journal(again, journal_line(digest, entry)) == 1);
    FUZZ_CHECK(again.by_hash.size() == 1);
    FUZZ_CHECK(again.by_hash.begin()->first == digest);
    FUZZ_CHECK(again.by_hash.begin()->second == entry);
  }
  return 0;
}
