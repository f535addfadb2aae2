// The site's version.txt and checksum file.
#include "common/text.h"
#include "fuzz_check.h"
#include "updates/self_update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallyhawk::updates;
  const auto text = fuzz_text(data, size);
  if (const auto digest = checksum_in_file(text)) {
    FUZZ_CHECK(digest->size() == 64 && digest->find_first_not_of("0123456789abcdef") == std::string::npos);
  }
  // A published version names a file: only one that cannot climb out of its folder passes.
  const auto version = tallyhawk::text::trim(text);
  if (usable_in_file_name(version)) {
    FUZZ_CHECK(version.find_first_of(std::string_view("/\\\0 ", 4)) == std::string_view::npos);
    FUZZ_CHECK(version.find("..") == std::string_view::npos && version.size() <= 64);
  }
  // Versions are ordered: the comparison is antisymmetric and every version equals itself.
  const auto half = text.substr(0, size / 2), rest = text.substr(size / 2);
  FUZZ_CHECK(compare_versions(half, rest) == -compare_versions(rest, half));
  FUZZ_CHECK(compare_versions(half, half) == 0);
  return 0;
}
