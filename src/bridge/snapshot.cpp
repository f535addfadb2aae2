/*
 * Gathers the settings, account, upload and update status into one JSON object for the page, and
 * decides when upload progress is worth telling it about. state_snapshot loads the settings once,
 * so the fields taken from them agree with each other, and asks the other parts for their current
 * values. BacklogEvents keeps only a change count and a time; the page learns the progress itself
 * from a new snapshot.
 */
#include "bridge/snapshot.h"

#include "updates/self_update.h"
#include "updates/store_update.h"

#include "account/token_marks.h"
#include "autostart/autostart.h"
#include "common/text.h"
#include "i18n/native_strings.h"
#include "platform/system.h"
#include "shell/config.h"
#include "shell/identity.h"
#include "shell/package.h"
#include "site/site_client.h"
#include "ui/settings_view.h"
#include "upload/activity.h"
#include "upload/backlog.h"
#include "upload/limit.h"
#include "upload/worker.h"

namespace tallyhawk::bridge {

namespace {
// The most rows of recent uploads asked for in one snapshot.
constexpr std::size_t kLogRows = 200;
}  // namespace

// The order decides when several apply: a rejected token during an upload-limit hold gives
// "rejected", not "paused". connected() has to come first, because the token is dereferenced right
// after it.
std::string_view account_state(const Config& config) {
  if (!config.connected()) return "signedOut";
  const std::string& token = *config.api_token;
  if (is_token_rejected(token)) return "rejected";
  if (is_token_unlinked(token)) return "notLinked";
  if (upload::upload_limit().limit_remaining()) return "paused";
  return "connected";
}

nlohmann::json state_snapshot(Autostart& autostart) {
  const Config config = Config::load();
  // The language in use, worked out from the setting and the system's locale; "lang" carries this
  // and not the raw setting.
  const int language = i18n::current_language_for(config.language, platform::user_locale_name());

  nlohmann::json languages = nlohmann::json::array();
  for (int i = 0; i < i18n::kLanguageCount; ++i)
    languages.push_back({{"code", i18n::language_code(i)}, {"name", i18n::language_name(i)}});

  nlohmann::json snapshot = nlohmann::json::object();
  snapshot["lang"] = i18n::language_code(language);
  snapshot["languages"] = std::move(languages);
  snapshot["account"] = account_state(config);
  snapshot["gameRecording"] = upload::game_recording().load();
  // Reported only while signed out, so a mark still in the settings has no effect after a new
  // sign-in.
  snapshot["signedOutByUpdate"] = !config.connected() && config.signed_out_by_update;
  // The site address with its trailing slashes gone: request_address of an empty path.
  snapshot["site"] = site::request_address(config.api_base_url, "");
  // A folder name may hold bytes that are not UTF-8, which JSON text cannot carry.
  snapshot["playbackDir"] = text::sanitize_utf8(config.playback_dir.string());
  // Null means that the replays could not be counted, which the page can tell from a count of 0.
  // The key is present either way.
  if (const auto count = ui::count_replays(config.playback_dir)) {
    snapshot["replayCount"] = *count;
  } else {
    snapshot["replayCount"] = nullptr;
  }
  snapshot["autostart"] = autostart.is_autostart_on();
  snapshot["version"] = kVersion;
  snapshot["store"] = is_packaged();
  // Installed by the system's package manager: an update comes through the system, not a button.
  snapshot["systemPackage"] = system_package_manager().has_value();
  // The page words autostart the way the system does it ("with Windows", "at login").
  snapshot["system"] = platform::runs_on_windows() ? "windows" : "linux";
  // Updates are not built yet: the site never offers one and the Store has none to install.
  if (const auto update = updates::update_available()) {
    snapshot["update"] = *update;
  } else {
    snapshot["update"] = nullptr;
  }
  snapshot["updateReady"] = updates::update_ready();
  snapshot["storeUpdate"] = updates::store_update_available();
  snapshot["storeInstalling"] = updates::store_installing();
  snapshot["log"] = upload::recent_uploads_text(kLogRows, language);
  if (const auto progress = upload::backlog().progress()) {
    snapshot["backlog"] = {{"done", progress->done}, {"total", progress->total}};
  } else {
    snapshot["backlog"] = nullptr;
  }
  return snapshot;
}

BacklogEvents::BacklogEvents(Clock& clock, std::chrono::milliseconds gap)
    : clock_(clock), gap_(gap), seen_changes_(upload::backlog().changes()) {}

// With a gap of 500 ms, a yes at 0 and a change at 200 give no until 500. The refused change is
// not marked as seen, so it is still pending when the gap ends, even if nothing moves again.
bool BacklogEvents::state_event_due() {
  const auto changes = upload::backlog().changes();
  if (changes == seen_changes_) return false;
  const auto now = clock_.now();
  // said_yes_ lets the first change through at once, whatever the clock reads.
  if (said_yes_ && now - last_yes_ < gap_) return false;
  seen_changes_ = changes;
  last_yes_ = now;
  said_yes_ = true;
  return true;
}

}  // namespace tallyhawk::bridge
