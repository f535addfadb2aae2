// The name a download is saved under, from the answer's Content-Disposition: always a plain
// name inside the replay folder, whatever the header says.
#include <filesystem>

#include "account/downloads.h"
#include "common/text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto name = tallyhawk::account::download_file_name(fuzz_text(data, size), size);
  FUZZ_CHECK(!name.empty() && name.size() <= 255 - 6);
  FUZZ_CHECK(name != "." && name != "..");
  FUZZ_CHECK(name.find_first_of(std::string_view("/\\\0:*?\"<>|", 10)) == std::string::npos);
  for (const unsigned char c : name) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  FUZZ_CHECK(tallyhawk::text::is_valid_utf8(name));
  FUZZ_CHECK(tallyhawk::text::ends_with_icase(name, ".rec"));
  // Never a hidden file (a leading space may stay: the site's name is trimmed before its dots go).
  FUZZ_CHECK(!name.starts_with('.'));
  const std::filesystem::path folder = "/replays";
  FUZZ_CHECK((folder / name).parent_path() == folder && (folder / name).filename() == name);
  return 0;
}
