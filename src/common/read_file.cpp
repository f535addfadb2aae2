/*
 * Both functions open the file in binary mode, so that bytes are seen exactly as stored.
 */
#include "common/read_file.h"

#include <fstream>
#include <iterator>

namespace tallyhawk {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error_code overload a failed lookup yields false instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

bool file_ends_mid_line(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  // tellg gives -1 on failure and 0 when empty.
  if (!file || file.tellg() <= 0) return false;
  file.seekg(-1, std::ios::end);
  char last = '\n';
  return file.get(last) && last != '\n';
}

}  // namespace tallyhawk
