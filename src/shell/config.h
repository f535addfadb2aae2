#pragma once
// The settings file `config.toml`. There is no settings object shared between
// threads: readers load the file when they need a value, writers load it afresh,
// change their own fields and save the whole record.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallyhawk {

struct Config {
  std::string api_base_url;
  std::optional<std::string> api_token;
  std::filesystem::path playback_dir;
  std::optional<std::string> language;
  std::optional<std::string> last_seen_version;
  bool autostart_default_applied = false;
  bool fresh_signin_applied = false;
  bool signed_out_by_update = false;

  static Config defaults();
  // Nothing when the file cannot be read or parsed.
  static std::optional<Config> try_load();
  // The file's settings, or the defaults (not written) when it cannot be used.
  static Config load();
  std::expected<void, std::string> save() const;

  bool connected() const { return api_token.has_value() && !api_token->empty(); }
  bool operator==(const Config&) const = default;
};

std::optional<Config> parse_config(std::string_view text);
std::expected<std::string, std::string> serialize_config(const Config& config);

struct StartupSettings {
  Config config;
  bool first_run = false;
};
// The load made once at start: writes the defaults when there is no file yet.
std::expected<StartupSettings, std::string> startup_load();

}  // namespace tallyhawk
