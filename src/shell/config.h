#pragma once
// The settings file `config.toml`. There is no settings object shared between
// threads: readers load the file when they need a value, writers load it afresh,
// change their own fields and save the whole record.

#include <expected>
#include <filesystem>
#include <functional>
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
  // Replaces the file with this record. Prefer `update`, which cannot lose another writer's fields.
  std::expected<void, std::string> save() const;
  // Loads the file afresh, applies `change` and saves, as one step among this process's writers;
  // returns the record as saved.
  static std::expected<Config, std::string> update(const std::function<void(Config&)>& change);

  bool connected() const { return api_token.has_value() && !api_token->empty(); }
  bool operator==(const Config&) const = default;
};

// Tests: every save fails with `error` until called with nothing (a full disk, a lost mount).
void fail_config_saves_for_test(std::optional<std::string> error);

std::optional<Config> parse_config(std::string_view text);
std::expected<std::string, std::string> serialize_config(const Config& config);

struct StartupSettings {
  Config config;
  bool first_run = false;
};
// The load made once at start: writes the defaults when there is no file yet.
std::expected<StartupSettings, std::string> startup_load();
// Why the settings file would stop the start (unreadable, not UTF-8), checked before the
// program takes over from a running copy; nothing when the start can go ahead.
std::optional<std::string> startup_settings_problem();

}  // namespace tallyhawk
