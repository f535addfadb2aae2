/*
 * Checks and converts what the page sends, with functions that keep no state; only
 * config_folder_to_open looks at the disk. A site request is tested in a fixed order: the raw text
 * for "..", the method, then the path before any query or fragment, decoded once and compared by
 * segment and prefix. The prefixes have to be matched against that decoded text, since an escaped
 * letter would otherwise hide the path really meant.
 */
#include "bridge/api_rules.h"

#include <algorithm>
#include <array>

namespace tallyhawk::bridge {

namespace {
constexpr std::array<std::string_view, 4> kApiPrefixes = {
    "/api/app/",
    "/api/mobile/news",
    "/api/mobile/tables",
    "/api/mobile/leaderboard",
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path as the site decodes it, or nothing when it holds a broken escape, a control, a backslash,
// or an escape of a character that can change which resource is meant: ".", "/", "\\" and "%"
// itself (a second decoding somewhere on the way would turn "%252e" into a dot).
std::optional<std::string> decoded_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // Both digits must be present: in "/a%4" the percent sign is at 2, and 2 + 2 reaches the
      // size of 4, so the path is refused.
      if (i + 2 >= path.size()) return std::nullopt;
      const int high = hex_value(path[i + 1]), low = hex_value(path[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      if (c == '.' || c == '/' || c == '%') return std::nullopt;
      i += 2;
    }
    // Decoded characters pass through here too, which is what refuses "%5C" and "%0A". Without the
    // cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and be taken for
    // controls.
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    out += c;
  }
  return out;
}
}  // namespace

bool api_request_allowed(std::string_view method, std::string_view path) {
  if (path.find("..") != std::string_view::npos) return false;
  if (method != "GET" && method != "POST") return false;
  const auto decoded = decoded_path(path.substr(0, path.find_first_of("?#")));
  if (!decoded) return false;
  // `<=` admits the empty segment after a trailing slash. For "/api" the segments end at 0 and 4,
  // then start becomes 5 and the loop stops; capping `end` at the size keeps npos out of the sum.
  for (std::size_t start = 0; start <= decoded->size();) {
    const auto end = std::min(decoded->find('/', start), decoded->size());
    const auto segment = std::string_view(*decoded).substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  // Whole path segments: "/api/mobile/news" is not "/api/mobile/newsletter".
  for (const auto prefix : kApiPrefixes)
    if (decoded->starts_with(prefix) &&
        (prefix.ends_with('/') || decoded->size() == prefix.size() || (*decoded)[prefix.size()] == '/'))
      return true;
  return false;
}

site::FormFields api_form_pairs(const nlohmann::json& form) {
  site::FormFields pairs;
  if (!form.is_object()) return pairs;
  for (const auto& [name, value] : form.items())
    pairs.emplace_back(name, value.is_string() ? value.get<std::string>() : std::string());
  return pairs;
}

std::string site_link_address(std::string_view path, std::string_view site_base) {
  if (path.starts_with('/') && !path.starts_with("//")) return site::request_address(site_base, path);
  return std::string(path);
}

std::string_view link_scheme(std::string_view address) {
  return address.substr(0, address.find(':'));
}

// The explicit length of 3 keeps the NUL in the searched set; a view made from the bare literal
// would end before it.
bool show_file_name_allowed(std::string_view name) {
  return name.find("..") == std::string_view::npos &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::filesystem::path config_folder_to_open(const std::filesystem::path& data_dir,
                                            const std::optional<std::string>& package_family,
                                            const std::optional<std::filesystem::path>& roaming_dir,
                                            const std::optional<std::filesystem::path>& local_dir) {
  if (!package_family || package_family->empty() || !roaming_dir || !local_dir) return data_dir;
  // Compares text only, without touching the disk: "/r/T" against "/r" gives "T", while a folder
  // outside gives a path that begins with ".." or is empty.
  const auto relative = data_dir.lexically_relative(*roaming_dir);
  if (relative.empty() || *relative.begin() == "..") return data_dir;
  const auto private_copy = *local_dir / "Packages" / *package_family / "LocalCache" / "Roaming" / relative;
  // With an error code is_directory does not throw; a failed lookup counts as no private copy.
  std::error_code ec;
  return std::filesystem::is_directory(private_copy, ec) ? private_copy : data_dir;
}

std::string first_characters(std::string_view utf8, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Every byte that does not continue a sequence starts a character.
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      // Cuts where the next character starts, so no sequence is split: "aéb" with a count of 2
      // stops at byte 3 and gives "aé".
      if (seen == count) return std::string(utf8.substr(0, i));
      ++seen;
    }
  }
  return std::string(utf8);
}

std::string one_line(std::string_view text) {
  std::string out(text);
  // Replaces byte for byte, so the length stays the same and "\r\n" becomes two spaces.
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace tallyhawk::bridge
