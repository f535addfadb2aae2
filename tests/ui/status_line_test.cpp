/*
 * Checks the one-line status and the account line that are derived from a StatusInputs value. The
 * first tests build the inputs by hand and pass their own local-time function, so the results
 * depend neither on the clock nor on the time zone of the machine. The last test goes the other
 * way: it writes a configuration, journal entries and token marks into a temporary data folder and
 * checks what current_status_inputs reads back from them.
 */
#include "ui/status_line.h"

#include <gtest/gtest.h>

#include "account/token_marks.h"
#include "shell/config.h"
#include "shell/paths.h"
#include "support/temp_dir.h"
#include "upload/activity.h"

namespace tallyhawk::ui {
namespace {

using namespace std::chrono_literals;
constexpr int kEnglish = i18n::kEnglish;

// Local time three hours east of UTC, so that a local day differs from the UTC day.
std::optional<platform::LocalDateTime> utc_plus_3(long long unix_seconds) {
  // The day is rounded down, also before 1970. For s = -1 the expression gives -86400 / 86400 =
  // -1, and in_day below becomes 86399, or 23:59:59. A plain s / 86400 would give day 0 and a
  // negative time of day.
  const long long s = unix_seconds + 3 * 3600;
  const auto days = std::chrono::sys_days(std::chrono::days(s >= 0 ? s / 86400 : (s - 86399) / 86400));
  const std::chrono::year_month_day ymd(days);
  const long long in_day = s - days.time_since_epoch().count() * 86400LL;
  return platform::LocalDateTime{
      static_cast<int>(ymd.year()),          static_cast<int>(unsigned(ymd.month())),
      static_cast<int>(unsigned(ymd.day())), static_cast<int>(in_day / 3600),
      static_cast<int>(in_day / 60 % 60),    static_cast<int>(in_day % 60)};
}
std::optional<platform::LocalDateTime> no_local_time(long long) {
  return std::nullopt;
}

// 2026-12-13 09:30:00 local (06:30 UTC).
constexpr std::int64_t kNowMs = 1797143400LL * 1000;
// These two are in seconds, while kNowMs is in milliseconds. They are two minutes apart and fall
// on the same UTC day, 21:01 and 20:59 on the 12th, so only code that compares local days can tell
// them apart.
constexpr std::uint64_t kTodayAt0001 = 1797109260;      // 2026-12-13 00:01 local
constexpr std::uint64_t kYesterdayAt2359 = 1797109140;  // 2026-12-12 23:59 local

// The baseline is a signed-in account with nothing wrong and nothing going on. Each case changes
// only what it is about.
StatusInputs signed_in() {
  StatusInputs in;
  in.token = "tok";
  in.now_ms = kNowMs;
  return in;
}

TEST(StatusLine, TheFirstRuleThatAppliesGivesTheText) {
  struct Case {
    const char* name;
    StatusInputs in;
    const char* expected;
  };
  // Takes a fresh baseline by value for each case, so no change leaks into the next one.
  auto with = [](auto change) {
    StatusInputs in = signed_in();
    change(in);
    return in;
  };
  // Several conditions hold at once in many rows, which fixes their rank. A sign-in or profile
  // problem comes before a missing folder, and that before a hold. A Store install also comes
  // before a hold. A hold and an unwritable data folder come before recording, and recording
  // before the last upload. A hold's end is now plus the remainder, 09:30 + 45 min = 10:15, and
  // shows no date even past midnight: 09:30 + 15 h = 00:30. An upload from another local day does
  // get its date.
  const std::vector<Case> cases = {
      {"no token while recording", with([](auto& in) { in.token.reset(), in.recording = true; }),
       "⚠ Sign in with Steam needed"},
      {"empty token", with([](auto& in) { in.token = ""; }), "⚠ Sign in with Steam needed"},
      {"rejected token during a hold",
       with([](auto& in) { in.token_rejected = true, in.hold_remaining = 10min; }),
       "⚠ Sign in with Steam needed"},
      {"no profile while recording", with([](auto& in) { in.token_unlinked = true, in.recording = true; }),
       "⚠ No player profile linked"},
      {"folder missing during a hold while recording",
       with([](auto& in) { in.folder_missing = true, in.hold_remaining = 10min, in.recording = true; }),
       "⚠ Replay folder not found - choose it"},
      {"folder missing, signed out", with([](auto& in) { in.folder_missing = true, in.token.reset(); }),
       "⚠ Sign in with Steam needed"},
      {"folder missing, no profile", with([](auto& in) { in.folder_missing = true, in.token_unlinked = true; }),
       "⚠ No player profile linked"},
      {"Store install during a hold",
       with([](auto& in) { in.store_installing = true, in.hold_remaining = 1min; }),
       "⬆ Installing an update"},
      {"hold while recording: ends 09:30 + 45 min",
       with([](auto& in) { in.hold_remaining = 45min, in.recording = true; }),
       "‖ Uploads paused until 10:15 (hourly limit)"},
      {"hold ending past midnight", with([](auto& in) { in.hold_remaining = 15h; }),
       "‖ Uploads paused until 00:30 (hourly limit)"},
      {"data folder unwritable while recording",
       with([](auto& in) { in.data_dir_unwritable = true, in.recording = true; }),
       "⚠ The data folder cannot be written - replays still go up"},
      {"recording", with([](auto& in) { in.recording = true, in.newest_upload = kTodayAt0001; }),
       "● Recording a match - the replay goes up by itself"},
      {"nothing uploaded yet", signed_in(), "● Running"},
      {"last upload today at 00:01", with([](auto& in) { in.newest_upload = kTodayAt0001; }),
       "● Running · last upload 00:01"},
      {"last upload yesterday at 23:59", with([](auto& in) { in.newest_upload = kYesterdayAt2359; }),
       "● Running · last upload 12.12 23:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.in, kEnglish, utc_plus_3), c.expected) << c.name;
}

TEST(StatusLine, TimesThatCannotBeMadeLocalShowDashes) {
  // A failed conversion affects the time only. The message around it must still appear, in both
  // lines.
  StatusInputs in = signed_in();
  in.hold_remaining = 5min;
  EXPECT_EQ(status_text(in, kEnglish, no_local_time), "‖ Uploads paused until --:-- (hourly limit)");
  EXPECT_EQ(account_status_text(in, kEnglish, no_local_time),
            "The site's upload limit is spent - resuming at --:--");
}

TEST(StatusLine, AccountLineRules) {
  struct Case {
    const char* name;
    std::function<void(StatusInputs&)> change;
    i18n::Key expected;
  };
  // The account line has its own ranking: a hold is reported even without a token, while a
  // rejected token still comes first. A running Steam sign-in replaces the "not connected" text.
  const std::vector<Case> cases = {
      {"connected", [](auto&) {}, i18n::Key::kSettingsConnected},
      {"no token", [](auto& in) { in.token.reset(); }, i18n::Key::kSettingsNotConnected},
      {"rejected beats a hold", [](auto& in) { in.token_rejected = true, in.hold_remaining = 1min; },
       i18n::Key::kSettingsTokenExpired},
      {"no profile", [](auto& in) { in.token_unlinked = true; }, i18n::Key::kSettingsLinkProfile},
      {"hold", [](auto& in) { in.hold_remaining = 1min; }, i18n::Key::kSettingsLimitSpent},
      {"hold without a token", [](auto& in) { in.token.reset(), in.hold_remaining = 1min; },
       i18n::Key::kSettingsLimitSpent},
      {"a Steam sign-in runs", [](auto& in) { in.token.reset(), in.steam_sign_in_running = true; },
       i18n::Key::kSettingsSigningInSteam},
  };
  for (const auto& c : cases) {
    StatusInputs in = signed_in();
    c.change(in);
    // The key is compared rather than the text, so the rules are tested apart from the
    // translations.
    EXPECT_EQ(account_status_key(in), c.expected) << c.name;
  }
}

TEST(StatusLine, TheRunningProgramsJournalAndMarksAreWhatCounts) {
  tallyhawk::testing::TempDir tmp;
  // Declared after the temporary directory, so it is destroyed first, while that directory still
  // exists.
  ScopedDataDir scoped{tmp.path()};
  Config c = Config::defaults();
  c.api_token = "tok-now";
  c.playback_dir = tmp.path();
  ASSERT_TRUE(c.save().has_value());
  upload::add_activity("a.rec", upload::ActivityFailed{"HTTP 500"});
  upload::add_activity("b.rec", upload::ActivityNotKept{});
  auto in = current_status_inputs();
  // A failed upload and a replay that was not kept are both in the journal, but neither counts as
  // an upload.
  EXPECT_EQ(in.newest_upload, std::nullopt);
  EXPECT_EQ(status_text(in, kEnglish, system_local_time()), "● Running");

  // The failure added after this upload must not hide it: the newest successful entry counts, not
  // the newest entry.
  upload::add_activity("c.rec", upload::ActivityUploaded{true});
  upload::add_activity("d.rec", upload::ActivityFailed{"HTTP 500"});
  in = current_status_inputs();
  ASSERT_TRUE(in.newest_upload.has_value());
  // The journal stamps its entries itself, so the time is compared with the current one, in
  // seconds, with 5 seconds of slack for a slow run.
  EXPECT_NEAR(static_cast<double>(*in.newest_upload), static_cast<double>(in.now_ms / 1000), 5);

  // A mark of an older token does not count against the one in use.
  mark_token_rejected("tok-before");
  EXPECT_FALSE(current_status_inputs().token_rejected);
  mark_token_rejected("tok-now");
  // The mark counts only when it belongs to the configured token, so signing in with a new token
  // makes an old mark irrelevant.
  EXPECT_TRUE(current_status_inputs().token_rejected);
  clear_rejected_mark();

  // A folder that went away, and one never set.
  for (const auto& folder : {tmp.path() / "gone", std::filesystem::path()}) {
    // The change is saved and then read back by a new call to current_status_inputs; inputs
    // fetched earlier do not follow it.
    ASSERT_TRUE(Config::update([&](Config& x) { x.playback_dir = folder; }).has_value());
    EXPECT_TRUE(current_status_inputs().folder_missing) << folder;
  }
  ASSERT_TRUE(Config::update([&](Config& x) { x.playback_dir = tmp.path(); }).has_value());
  // The flag is worked out anew on each call, so it goes away as soon as the folder is valid
  // again.
  EXPECT_FALSE(current_status_inputs().folder_missing);
}

}  // namespace
}  // namespace tallyhawk::ui
