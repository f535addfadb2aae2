#pragma once
// What the page may make the program do: which site requests it may ask for, which addresses it
// may open, which files it may point the file manager at. Everything the page sends is checked
// here before it reaches the site, the browser or the file system.

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "site/site_client.h"

namespace tallyhawk::bridge {

// Only the web app's own reads and writes: GET or POST under the app and mobile prefixes, and
// never a ".." anywhere (the query included), so no prefix can be climbed out of. The prefix is
// checked on the path as the site decodes it, which must hold no "." or ".." segment, and the path
// may not spell a dot, a slash, a backslash or "%" as an escape, nor hold a backslash or a control.
bool api_request_allowed(std::string_view method, std::string_view path);

// The members of a JSON object as form pairs; strings unchanged, any other value empty.
// Anything but an object gives no pairs.
site::FormFields api_form_pairs(const nlohmann::json& form);

// The address `openSite` opens: a site path ("/account") on the configured site, anything else
// as given (so "//host" stays scheme-relative and is refused as not https).
std::string site_link_address(std::string_view path, std::string_view site_base);

// The text before the first colon, the whole address when it has none.
std::string_view link_scheme(std::string_view address);

// A bare file name of the replay folder: no "..", no separator of any system, no NUL.
bool show_file_name_allowed(std::string_view name);

// The folder `openConfigFolder` shows. A Store copy whose data directory lies in the roaming
// folder keeps its files in the package's private copy of it, when that exists.
std::filesystem::path config_folder_to_open(const std::filesystem::path& data_dir,
                                            const std::optional<std::string>& package_family,
                                            const std::optional<std::filesystem::path>& roaming_dir,
                                            const std::optional<std::filesystem::path>& local_dir);

// The first `count` characters (code points) of UTF-8 text.
std::string first_characters(std::string_view utf8, std::size_t count);

// Line breaks turned into spaces, so text from the page stays one line of the log.
std::string one_line(std::string_view text);

}  // namespace tallyhawk::bridge
