/*
 * Chooses the words for the uploader's state and for the account line. current_status_inputs
 * gathers the facts once from settings, token marks, running flags and the journal; status_text
 * and account_status_text then work on that snapshot alone, with the clock conversion passed in as
 * a LocalTime. In both, the order of the tests is the priority of the messages, and the two orders
 * differ on purpose-relevant points such as a hold without a token.
 */
#include "ui/status_line.h"

#include <cstdio>
#include <filesystem>
#include <variant>

#include "account/steam_signin.h"
#include "account/token_marks.h"
#include "shell/config.h"
#include "updates/store_update.h"
#include "upload/activity.h"
#include "upload/limit.h"
#include "upload/worker.h"

namespace tallyhawk::ui {

namespace {
using i18n::Key;

std::string two_digits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string hours_minutes(const platform::LocalDateTime& t) {
  return two_digits(t.hours) + ":" + two_digits(t.minutes);
}

// An absent token and an empty one mean the same here, as in account_status_key.
bool signed_out(const StatusInputs& in) {
  return !in.token || in.token->empty() || in.token_rejected;
}
}  // namespace

std::string hold_end_text(std::int64_t now_ms, std::chrono::milliseconds remaining, const LocalTime& local) {
  // The division drops the fraction of a second and the text drops the seconds, so a hold ending
  // at 14:29:59.9 reads 14:29.
  const auto end = local((now_ms + remaining.count()) / 1000);
  return end ? hours_minutes(*end) : "--:--";
}

std::string status_text(const StatusInputs& in, int language, const LocalTime& local) {
  if (signed_out(in)) return std::string(i18n::text(Key::kStatusSignInNeeded, language));
  if (in.token_unlinked) return std::string(i18n::text(Key::kStatusNoProfile, language));
  // Nothing can upload from a folder that is not there, whatever else holds uploads.
  if (in.folder_missing) return std::string(i18n::text(Key::kStatusFolderMissing, language));
  if (in.store_installing) return std::string(i18n::text(Key::kStatusInstallingUpdate, language));
  // Tested after the sign-in, folder and installation states, so a hold shows only when none of
  // them applies.
  if (in.hold_remaining) {
    const auto until = hold_end_text(in.now_ms, *in.hold_remaining, local);
    return i18n::fill(i18n::text(Key::kStatusPausedUntil, language), {{"{t}", until}});
  }
  if (in.data_dir_unwritable) return std::string(i18n::text(Key::kStatusDataFolderUnwritable, language));
  if (in.recording) return std::string(i18n::text(Key::kStatusRecording, language));
  if (!in.newest_upload) return std::string(i18n::text(Key::kStatusRunning, language));

  std::string when = "--:--";
  if (const auto at = local(static_cast<long long>(*in.newest_upload))) {
    when = hours_minutes(*at);
    const auto today = local(in.now_ms / 1000);
    // The year is compared though it is not displayed: an upload on the same date last year still
    // gets its day and month. If the current time cannot be converted, the date is added too.
    const bool same_day =
        today && today->year == at->year && today->month == at->month && today->day == at->day;
    // Day before month, as in "07.03 14:05".
    if (!same_day) when = two_digits(at->day) + "." + two_digits(at->month) + " " + when;
  }
  return i18n::fill(i18n::text(Key::kStatusRunningLastUpload, language), {{"{t}", when}});
}

Key account_status_key(const StatusInputs& in) {
  // A sign-in under way comes first, so the line stops complaining about the token being replaced.
  if (in.steam_sign_in_running) return Key::kSettingsSigningInSteam;
  if (in.token_rejected) return Key::kSettingsTokenExpired;
  if (in.token_unlinked) return Key::kSettingsLinkProfile;
  // Comes before the missing-token test: with a hold and no token this line names the limit, while
  // status_text asks for a sign-in.
  if (in.hold_remaining) return Key::kSettingsLimitSpent;
  if (!in.token || in.token->empty()) return Key::kSettingsNotConnected;
  return Key::kSettingsConnected;
}

std::string account_status_text(const StatusInputs& in, int language, const LocalTime& local) {
  const Key key = account_status_key(in);
  // Past this line hold_remaining is known to be set, because account_status_key returns this key
  // only then; the dereference below relies on it.
  if (key != Key::kSettingsLimitSpent) return std::string(i18n::text(key, language));
  return i18n::fill(i18n::text(key, language),
                    {{"{t}", i18n::isolate(hold_end_text(in.now_ms, *in.hold_remaining, local), language)}});
}

StatusInputs current_status_inputs() {
  StatusInputs in;
  // Loaded once, so that token and folder come from the same settings.
  const Config settings = Config::load();
  in.token = settings.api_token;
  const std::string token = settings.api_token.value_or("");
  in.token_rejected = is_token_rejected(token);
  in.token_unlinked = is_token_unlinked(token);
  in.store_installing = updates::store_installing();
  in.hold_remaining = upload::upload_limit().limit_remaining();
  in.recording = upload::game_recording().load();
  in.data_dir_unwritable = upload::data_dir_unwritable().load();
  std::error_code ec;
  // The error_code overload does not throw; a folder that cannot be examined counts as missing.
  in.folder_missing = settings.playback_dir.empty() || !std::filesystem::is_directory(settings.playback_dir, ec);
  in.steam_sign_in_running = account::steam_sign_in_busy().load();
  // The journal is in the order things happened; the last upload in it is the newest.
  for (const auto& entry : upload::read_activity())
    if (std::holds_alternative<upload::ActivityUploaded>(entry.kind)) in.newest_upload = entry.timestamp;
  in.now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  return in;
}

LocalTime system_local_time() {
  return [](long long unix_seconds) { return platform::local_date_time(unix_seconds); };
}

}  // namespace tallyhawk::ui
