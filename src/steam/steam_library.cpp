/*
 * Picks quoted key and value pairs out of Steam's text files line by line, and reads the library
 * folders and an app's install folder from them. Both readers go through quoted_token_pairs, which
 * ignores braces and nesting, so a key matches at whatever depth it stands.
 */
#include "steam/steam_library.h"

#include "common/text.h"

namespace tallyhawk::steam {

namespace {
// Text outside quotes is skipped. An empty pair of quotes counts as a token; one still open at the
// end of the line is dropped.
std::vector<std::string> line_tokens(std::string_view line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '"') {
      ++i;
      continue;
    }
    std::string token;
    bool closed = false;
    ++i;
    while (i < line.size()) {
      const char c = line[i];
      // A backslash makes the next character literal: "D:\\Games" in the file reads as D:\Games,
      // and an escaped quote does not end the token.
      if (c == '\\' && i + 1 < line.size()) {
        token += line[i + 1];
        i += 2;
      } else if (c == '"') {
        closed = true;
        ++i;
        break;
      } else {
        token += c;
        ++i;
      }
    }
    if (closed) tokens.push_back(std::move(token));
  }
  return tokens;
}

std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> quoted_token_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto tokens = line_tokens(line);
    // Section names (one token) and lines with three or more tokens are passed over.
    if (tokens.size() == 2) pairs.emplace_back(std::move(tokens[0]), std::move(tokens[1]));
    if (end == text.size()) break;
    start = end + 1;
  }
  return pairs;
}

std::vector<std::string> library_folders(const std::string& steam_folder,
                                         std::string_view libraryfolders_vdf) {
  std::vector<std::string> folders{steam_folder};
  for (auto& [key, value] : quoted_token_pairs(libraryfolders_vdf)) {
    if (!text::iequals_ascii(key, "path") || value.empty() || value.find('\0') != std::string::npos) continue;
    bool duplicate = false;
    // Slashes are trimmed for the comparison only; the list keeps each path as first written. With
    // "C:\Steam\" known, "c:\steam" is a duplicate.
    for (const auto& known : folders)
      if (text::iequals_ascii(trim_trailing_slashes(known), trim_trailing_slashes(value))) duplicate = true;
    if (!duplicate) folders.push_back(value);
  }
  return folders;
}

// The first "installdir" line decides: if its value is refused, the search ends without trying
// later lines.
std::optional<std::string> manifest_install_dir(std::string_view manifest) {
  for (auto& [key, value] : quoted_token_pairs(manifest)) {
    if (!text::iequals_ascii(key, "installdir")) continue;
    // A NUL would end the name early at the system call, naming another folder than checked.
    if (value.empty() || value == "." || value == ".." ||
        value.find_first_of(std::string_view("\\/:\0", 4)) != std::string::npos)
      return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace tallyhawk::steam
