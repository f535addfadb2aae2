/*
 * Turns the settings record into TOML text and back, and keeps it in config.toml. Loading goes
 * from read_whole_file through parse_config, which starts from the defaults and overlays the keys
 * it finds. Saving goes through serialize_config into a temporary file that then replaces the old
 * one, so a failed write leaves the previous settings in place. Within this process save and
 * update share one recursive mutex, which plain loads do not take. At start, startup_load either
 * writes the defaults for a first run or reads the existing file.
 */
#include "shell/config.h"

#include <toml++/toml.h>

#include <atomic>
#include <mutex>

#include "common/read_file.h"
#include "common/text.h"
#include "common/utf8_path.h"
#include "platform/files.h"
#include "platform/system.h"
#include "shell/identity.h"
#include "shell/log.h"
#include "shell/paths.h"

namespace tallyhawk {

namespace {
// A present key must hold `T`; a missing one leaves `out` as it is.
template <typename T, typename Out>
bool read_key(const toml::table& table, std::string_view key, Out& out) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return true;
  const auto* value = node->as<T>();
  if (value == nullptr) return false;
  out = value->get();
  return true;
}

void append_toml_string(std::string& out, std::string_view value) {
  out += '"';
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_entry(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out += " = ";
  append_toml_string(out, value);
  out += '\n';
}

// A string literal passed as the value would pick this overload, because pointer to bool beats the
// conversion to string_view; text has to arrive as a std::string or string_view.
void append_entry(std::string& out, std::string_view key, bool value) {
  out.append(key);
  out += value ? " = true\n" : " = false\n";
}
}  // namespace

namespace {
// Finding the game's folder walks every Steam library (possibly on a hung network mount), and
// defaults are built on every settings load: detect once, and again only while the folder found
// is missing, at most once a minute.
std::filesystem::path detected_replay_dir() {
  // Held through the detection too, so callers that arrive meanwhile wait for its result instead
  // of walking the libraries themselves.
  static std::mutex mutex;
  static std::optional<std::filesystem::path> found;
  static SteadyTime detected_at{};
  std::lock_guard lock(mutex);
  const auto now = system_clock().now();
  if (found) {
    std::error_code ec;
    // A folder found at 0 s that vanishes at 30 s is still returned until 60 s; the next call
    // after that detects again and restarts the minute.
    if (std::filesystem::exists(*found, ec) || now - detected_at < std::chrono::minutes(1)) return *found;
  }
  found = platform::default_replay_dir();
  detected_at = now;
  return *found;
}
}  // namespace

Config Config::defaults() {
  Config c;
  c.api_base_url = std::string(kDefaultApiBaseUrl);
  c.playback_dir = detected_replay_dir();
  return c;
}

// All or nothing: bad UTF-8, bad TOML or one key of the wrong type rejects the whole text, while
// missing keys keep their defaults and unknown ones are ignored. A new field has to be added both
// here and in serialize_config, or it is lost between a save and the next load.
std::optional<Config> parse_config(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  Config c = Config::defaults();
  std::string playback = c.playback_dir.string();
  std::string token, language, last_seen;
  // The optional fields are read into plain strings, so presence is noted separately: without
  // these flags a missing key would turn into an engaged empty string instead of nullopt.
  const bool has_token = table.contains("api_token");
  const bool has_language = table.contains("language");
  const bool has_last_seen = table.contains("last_seen_version");
  const bool ok = read_key<std::string>(table, "api_base_url", c.api_base_url) &&
                  read_key<std::string>(table, "api_token", token) &&
                  read_key<std::string>(table, "playback_dir", playback) &&
                  read_key<std::string>(table, "language", language) &&
                  read_key<std::string>(table, "last_seen_version", last_seen) &&
                  read_key<bool>(table, "autostart_default_applied", c.autostart_default_applied) &&
                  read_key<bool>(table, "fresh_signin_applied", c.fresh_signin_applied) &&
                  read_key<bool>(table, "signed_out_by_update", c.signed_out_by_update);
  if (!ok) return std::nullopt;
  c.playback_dir = utf8_path(playback);
  if (has_token) c.api_token = token;
  if (has_language) c.language = language;
  if (has_last_seen) c.last_seen_version = last_seen;
  return c;
}

std::expected<std::string, std::string> serialize_config(const Config& c) {
  const std::string playback = c.playback_dir.string();
  // parse_config refuses text that is not UTF-8, so writing such a path would make the whole file
  // unloadable.
  if (!text::is_valid_utf8(playback))
    return std::unexpected(std::string("the replay folder's path is not UTF-8 text"));
  std::string out;
  append_entry(out, "api_base_url", c.api_base_url);
  if (c.api_token) append_entry(out, "api_token", *c.api_token);
  append_entry(out, "playback_dir", playback);
  if (c.language) append_entry(out, "language", *c.language);
  if (c.last_seen_version) append_entry(out, "last_seen_version", *c.last_seen_version);
  append_entry(out, "autostart_default_applied", c.autostart_default_applied);
  append_entry(out, "fresh_signin_applied", c.fresh_signin_applied);
  append_entry(out, "signed_out_by_update", c.signed_out_by_update);
  return out;
}

std::optional<Config> Config::try_load() {
  auto text = read_whole_file(config_path());
  if (!text) return std::nullopt;
  return parse_config(*text);
}

Config Config::load() {
  return try_load().value_or(defaults());
}

namespace {
// Writers of this process take turns: each one's load, change and save happen together.
std::recursive_mutex& save_mutex() {
  // Recursive because update holds it while calling save, which locks it again on the same thread.
  static std::recursive_mutex mutex;
  return mutex;
}

// A file that exists but cannot be used would be lost to the next save (the player's token, site
// and folder with it): keep it beside under a name of its own first.
void keep_unusable_file(const std::filesystem::path& dir) {
  const auto path = config_path();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  const auto text = read_whole_file(path);
  if (text && parse_config(*text)) return;
  const auto seconds = std::to_string(unix_seconds(std::chrono::system_clock::now()));
  auto kept = dir / ("config.toml.broken-" + seconds);
  // Two files set aside in the same second get distinct names, for example
  // config.toml.broken-1700000000 and then config.toml.broken-1700000000-2.
  for (int n = 2; std::filesystem::exists(kept, ec); ++n)
    kept = dir / ("config.toml.broken-" + seconds + "-" + std::to_string(n));
  if (auto moved = platform::replace_file(path, kept, true); !moved) {
    log_line("could not keep the unreadable config.toml before replacing it: " + moved.error());
    return;
  }
  std::filesystem::permissions(kept, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               ec);
  log_line("config.toml could not be read - kept it as " + kept.filename().string() +
           " and wrote new settings in its place");
}
}  // namespace

static std::optional<std::string>& injected_save_failure() {
  static std::optional<std::string> error;
  return error;
}

void fail_config_saves_for_test(std::optional<std::string> error) {
  std::lock_guard lock(save_mutex());
  injected_save_failure() = std::move(error);
}

std::expected<void, std::string> Config::save() const {
  std::lock_guard lock(save_mutex());
  if (injected_save_failure()) return std::unexpected(*injected_save_failure());
  const auto dir = data_dir();
  if (auto made = platform::create_private_directories(dir); !made) return made;
  auto text = serialize_config(*this);
  if (!text) return std::unexpected(text.error());
  // Every save has its own temporary file: two at once must never rename each other's half.
  static std::atomic<unsigned> serial{0};
  // The process id separates processes, which the mutex does not cover, and the counter separates
  // saves within one: config.toml.tmp-4120-0, then config.toml.tmp-4120-1.
  const auto tmp = dir / ("config.toml.tmp-" + std::to_string(platform::process_id()) + "-" +
                          std::to_string(serial.fetch_add(1)));
  if (auto written = platform::write_private_file(tmp, *text, true); !written) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return written;
  }
  // Runs only after the new text has been written, so a failed write does not move the old file;
  // it must come before the replace, which overwrites config.toml.
  keep_unusable_file(dir);
  auto replaced = platform::replace_file(tmp, config_path(), true);
  if (!replaced) {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
  }
  return replaced;
}

// `change` runs under the lock. A nested update inside it would get through the recursive mutex,
// but the outer save then overwrites its fields with the record loaded earlier. When the file
// cannot be used, the change is applied to the defaults.
std::expected<Config, std::string> Config::update(const std::function<void(Config&)>& change) {
  std::lock_guard lock(save_mutex());
  Config config = load();
  change(config);
  if (auto saved = config.save(); !saved) return std::unexpected(saved.error());
  return config;
}

// Text that is UTF-8 but not valid TOML is not reported here; startup_load goes on with the
// defaults in that case.
std::optional<std::string> startup_settings_problem() {
  std::error_code ec;
  const auto path = config_path();
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec)) return std::nullopt;
  auto text = read_whole_file(path);
  if (!text) return std::string("cannot read ") + path.string();
  if (!text::is_valid_utf8(*text)) return path.string() + " is not UTF-8 text";
  return std::nullopt;
}

std::expected<StartupSettings, std::string> startup_load() {
  std::error_code ec;
  const auto path = config_path();
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec)) {
    Config c = Config::defaults();
    if (auto saved = c.save(); !saved) return std::unexpected(saved.error());
    return StartupSettings{std::move(c), true};
  }
  if (auto problem = startup_settings_problem()) return std::unexpected(*problem);
  auto text = read_whole_file(path);
  if (!text) return std::unexpected(std::string("cannot read ") + path.string());
  auto parsed = parse_config(*text);
  // Defaults used here stay in memory and first_run is false: the file on disk is left as it is
  // until a later save, which first tries to set it aside.
  return StartupSettings{parsed ? std::move(*parsed) : Config::defaults(), false};
}

}  // namespace tallyhawk
