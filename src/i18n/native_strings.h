// Texts that the program shows outside the web app, in sixteen languages.
// The web app keeps its own table; the log is never translated.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tallyhawk::i18n {

// Language indices are fixed: they order the language list in the settings
// window and the web app's language list, so never reorder them.
inline constexpr int kLanguageCount = 16;
inline constexpr int kRussian = 0;
inline constexpr int kEnglish = 1;
inline constexpr int kKazakh = 7;
inline constexpr int kChinese = 9;
// What language_from_code answers for a code that is none of the sixteen.
inline constexpr int kUnknownLanguage = 16;

enum class Key : int {
  kStatusRunning,
  kStatusRunningLastUpload,
  kStatusSignInNeeded,
  kStatusNoProfile,
  kStatusRecording,
  kStatusPausedUntil,
  kStatusInstallingUpdate,
  kStatusUpdateAvailable,
  kStatusDataFolderUnwritable,
  kStatusFolderMissing,
  kMenuOpen,
  kMenuOpenReplayFolder,
  kMenuMyProfile,
  kMenuAutostart,
  kMenuAutostartAtLogin,
  kMenuExit,
  kSettingsTitle,
  kSettingsLanguage,
  kSettingsAccount,
  kSettingsConnected,
  kSettingsNotConnected,
  kSettingsTokenExpired,
  kSettingsLinkProfile,
  kSettingsSignInSteam,
  kSettingsSigningInSteam,
  kSettingsOpeningBrowser,
  kSettingsOpenSite,
  kSettingsReplayFolder,
  kSettingsChooseFolder,
  kSettingsFolderDialogTitle,
  kSettingsFolderMissing,
  kSettingsRecFileCount,
  kSettingsLimitSpent,
  kSettingsDownloadUpdate,
  kSettingsRecentUploads,
  kSettingsTokenPaste,
  kSettingsSave,
  kSettingsUpdateBySystem,
  kSettingsNoMainWindow,
  kSettingsSiteReplays,
  kSettingsNoWebView2Runtime,
  kSettingsGetWebView2,
  kActivitySummary,
  kActivityUploaded,
  kActivityAlreadyOnSite,
  kActivityNotKept,
  kActivityFailed,
  kActivityNone,
  kLanguageName,
};

inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::kLanguageName) + 1;

// The text of `key` in `language` (UTF-8). Never fails: an index outside
// 0..15 (including kUnknownLanguage) gives the English text.
std::string_view text(Key key, int language);

// The autostart switch's label: Windows starts the program "with Windows", other desktops
// "at login".
inline Key autostart_key(bool windows) {
  return windows ? Key::kMenuAutostart : Key::kMenuAutostartAtLogin;
}

// The dotted name of a key ("status.running", ..., "languageName").
std::string_view key_name(Key key);
std::optional<Key> key_from_name(std::string_view name);

// Two-letter code ("ru", "en", ...) of a language index; empty outside 0..15.
std::string_view language_code(int language);
// The language's own name, as shown in the language lists.
std::string_view language_name(int language);

// Exactly two bytes, case-sensitive: "de" -> 2, but "DE", "de-AT" and "deu"
// give kUnknownLanguage.
int language_from_code(std::string_view code);

// Maps a POSIX locale name ("de_DE.UTF-8", "kk_KZ@latin", "C") or a BCP-47
// tag ("zh-Hant-TW") by its primary language subtag, ignoring case.
// Anything that is not one of the sixteen languages gives English.
int language_from_locale(std::string_view locale_name);

// Looks up an environment variable; nullptr when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The locale that decides the message language: LC_ALL, then LC_MESSAGES,
// then LANG, the first one that is set and non-empty; empty when none is.
std::string user_locale_from_env(const EnvLookup& getenv_fn);

// The configured language when it is a known code, otherwise the user's locale decides.
int current_language_for(const std::optional<std::string>& language_setting, std::string_view user_locale);

// Replaces every occurrence of each placeholder (braces included, e.g.
// "{t}") by its value. Text coming from a value is never searched again, so
// a value that looks like a placeholder stays as it is.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// Whether the language is written right to left (Arabic); a window in it is mirrored.
bool right_to_left(int language);

// `value` set apart from the text it is put into, for a right-to-left language: between a
// first-strong isolate (U+2068) and a pop directional isolate (U+2069), so that a number, a time
// or a Latin file name keeps its own order and does not pull the words around it out of theirs.
// Unchanged in a left-to-right language.
std::string isolate(std::string_view value, int language);

}  // namespace tallyhawk::i18n
