// downloaded.txt: each line is one entry, trimmed; no entry spans a line.
#include "common/text.h"
#include "fuzz_check.h"
#include "upload/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz_text(data, size);
  const auto lines = tallyhawk::upload::parse_downloaded_list(text);
  for (const auto& line : lines) {
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(tallyhawk::text::trim(line) == line);
  }
  // The first line, when it is a digest, is found.
  const auto first = tallyhawk::text::trim(text.substr(0, text.find('\n')));
  if (first.size() == 64 && first.find_first_not_of("0123456789abcdef") == std::string_view::npos)
    FUZZ_CHECK(lines.contains(std::string(first)));
  return 0;
}
