#include "bridge/api_rules.h"

#include <array>

namespace tallyhawk::bridge {

namespace {
constexpr std::array<std::string_view, 4> kApiPrefixes = {
    "/api/app/",
    "/api/mobile/news",
    "/api/mobile/tables",
    "/api/mobile/leaderboard",
};
}  // namespace

bool api_request_allowed(std::string_view method, std::string_view path) {
  if (path.find("..") != std::string_view::npos) return false;
  if (method != "GET" && method != "POST") return false;
  for (const auto prefix : kApiPrefixes)
    if (path.starts_with(prefix)) return true;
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

bool show_file_name_allowed(std::string_view name) {
  return name.find("..") == std::string_view::npos &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::filesystem::path config_folder_to_open(const std::filesystem::path& data_dir,
                                            const std::optional<std::string>& package_family,
                                            const std::optional<std::filesystem::path>& roaming_dir,
                                            const std::optional<std::filesystem::path>& local_dir) {
  if (!package_family || package_family->empty() || !roaming_dir || !local_dir) return data_dir;
  const auto relative = data_dir.lexically_relative(*roaming_dir);
  if (relative.empty() || *relative.begin() == "..") return data_dir;
  const auto private_copy = *local_dir / "Packages" / *package_family / "LocalCache" / "Roaming" / relative;
  std::error_code ec;
  return std::filesystem::is_directory(private_copy, ec) ? private_copy : data_dir;
}

std::string first_characters(std::string_view utf8, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Every byte that does not continue a sequence starts a character.
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (seen == count) return std::string(utf8.substr(0, i));
      ++seen;
    }
  }
  return std::string(utf8);
}

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace tallyhawk::bridge
