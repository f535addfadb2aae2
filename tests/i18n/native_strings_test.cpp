/*
 * Pins down the texts of the interface and the choice of the language they are shown in. A setting
 * or a locale name is turned into an int index, and text() takes a key and that index; the tests
 * check each step and then the two joined. Several tests walk the keys from all_keys() and the
 * indices below kLanguageCount, so a new key is covered without an edit here. Bare numbers in the
 * cases, such as 13 or 15, are positions in the code list of the first test. The tests share no
 * state and can run in any order.
 */
#include "i18n/native_strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tallyhawk::i18n {
namespace {

// Casts 0 up to kKeyCount - 1, so it relies on the enumerators running from zero without gaps.
std::vector<Key> all_keys() {
  std::vector<Key> keys;
  for (std::size_t i = 0; i < kKeyCount; ++i) keys.push_back(static_cast<Key>(i));
  return keys;
}

// Every "{word}" in a text, sorted, so that translations that move a
// placeholder still compare equal.
std::vector<std::string> placeholders(std::string_view text) {
  // Duplicates are kept: "{ok}/{ok} {failed}" gives "{failed}", "{ok}", "{ok}", so a translation
  // that drops one of two equal placeholders is noticed.
  std::vector<std::string> found;
  // The search goes on one past the opening brace, not past the closing one, so a brace inside
  // another pair is found too: "{a{b}" gives "{a{b}" and "{b}".
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    // Without a closing brace after this point no later opening brace can have one either, so the
    // scan ends.
    if (close == std::string_view::npos) break;
    found.emplace_back(text.substr(open, close - open + 1));
  }
  std::ranges::sort(found);
  return found;
}

TEST(NativeLanguages, CodesKeepTheirFixedIndicesAndRoundTrip) {
  // The position in this list is the index the other functions take. Reordering it changes what
  // the bare numbers in the tests below mean.
  const std::vector<std::string_view> codes{"ru", "en", "de", "uk", "fr", "es", "pl", "kk",
                                            "be", "zh", "ko", "nl", "da", "ar", "ja", "tr"};
  // Has to stop the test on a mismatch: the loop below indexes codes up to kLanguageCount and
  // would read past the end of a shorter list.
  ASSERT_EQ(codes.size(), static_cast<std::size_t>(kLanguageCount));
  for (int i = 0; i < kLanguageCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(language_code(i), codes[static_cast<std::size_t>(i)]);
    EXPECT_EQ(language_from_code(codes[static_cast<std::size_t>(i)]), i);
  }
  EXPECT_EQ(language_name(kRussian), "Русский");
  EXPECT_EQ(language_name(kKazakh), "Қазақша");
  EXPECT_EQ(language_name(kChinese), "中文");
  EXPECT_EQ(language_name(13), "العربية");
  EXPECT_EQ(language_name(15), "Türkçe");
  EXPECT_EQ(language_code(kUnknownLanguage), "");
}

TEST(NativeLanguages, CodeMustBeExactlyTwoLowerCaseBytes) {
  // Near misses by length, case, region suffix and padding, and "xx", which has the right shape
  // but is not listed. Nothing is trimmed or folded to lower case here, unlike in
  // language_from_locale.
  for (std::string_view code : {"", "e", "EN", "Ru", "dE", "en-US", "zh_TW", "eng", "xx", " en", "en "}) {
    EXPECT_EQ(language_from_code(code), kUnknownLanguage) << '"' << code << '"';
  }
}

TEST(NativeLanguages, LocaleMapsByPrimaryLanguage) {
  // The part before the first "_", "-" or "." decides, in either case, and has to match as a
  // whole: "DE_de" gives 2, but "rus_RU" gives English although it begins with "ru". Region and
  // script are ignored, so zh_TW, zh_CN and zh-Hant-TW all give 9. A locale that is not listed
  // gives English, not kUnknownLanguage.
  const struct {
    std::string_view locale;
    int language;
  } cases[] = {
      {"de_DE.UTF-8", 2},
      {"ru-RU", kRussian},
      {"uk_UA", 3},
      {"kk_KZ@latin", kKazakh},
      {"zh_TW.UTF-8", 9},
      {"zh_CN.UTF-8", 9},
      {"zh-Hant-TW", 9},
      {"zh", 9},
      {"ja_JP", 14},
      {"ar_EG.UTF-8", 13},
      {"tr_TR.ISO-8859-9", 15},
      {"ko_KR.eucKR", 10},
      {"DE_de", 2},
      {"pt_BR", kEnglish},
      {"pt_PT.UTF-8", kEnglish},
      {"nb_NO", kEnglish},
      {"C", kEnglish},
      {"C.UTF-8", kEnglish},
      {"POSIX", kEnglish},
      {"", kEnglish},
      {"fil_PH", kEnglish},
      {"rus_RU", kEnglish},
      {"r", kEnglish},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_from_locale(c.locale), c.language) << '"' << c.locale << '"';
  }
}

TEST(NativeLanguages, UserLocaleTakesFirstNonEmptyOfLcAllLcMessagesLang) {
  using Env = std::map<std::string, std::string>;
  // A variable set to an empty string counts as absent and the next one is asked, as the second
  // and third cases show. LC_CTYPE and LANGUAGE have no say, even when nothing else is set.
  const struct {
    Env env;
    std::string expected;
  } cases[] = {
      {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ru_RU"}}, "de_DE.UTF-8"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ru_RU"}}, "fr_FR"},
      {{{"LC_MESSAGES", ""}, {"LANG", "ru_RU"}}, "ru_RU"},
      {{{"LC_CTYPE", "ja_JP"}, {"LANGUAGE", "ko"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // Behaves like getenv: null for an absent name, else a pointer to the value. The pointer leads
    // into c.env, which outlives the call because c refers to the array and is not a copy.
    const auto lookup = [&c](const char* name) -> const char* {
      const auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(user_locale_from_env(lookup), c.expected);
  }
  // A lookup that holds no function has to give an empty locale as well.
  EXPECT_EQ(user_locale_from_env(EnvLookup{}), "");
}

TEST(NativeLanguages, SettingWinsOnlyWhenItIsAKnownCode) {
  // The setting goes by the strict code rule and the locale by the lenient one. "en-US" is not a
  // code, so ja_JP decides and the result is 14, not English.
  const struct {
    std::optional<std::string> setting;
    std::string_view locale;
    int language;
  } cases[] = {
      {std::nullopt, "pt_BR.UTF-8", kEnglish},  // unlisted locale: English
      {"kk", "ru_RU.UTF-8", kKazakh},           // setting beats the locale
      {"kk", "C", kKazakh},
      {"xx", "de_DE.UTF-8", 2},   // unknown code: locale decides
      {"DE", "ru_RU", kRussian},  // upper case is not a code
      {"en-US", "ja_JP", 14},
      {"", "zh_TW.UTF-8", kChinese},
      {std::nullopt, "zh_CN.UTF-8", kChinese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("<absent>"));
    EXPECT_EQ(current_language_for(c.setting, c.locale), c.language);
  }
  // The whole path from setting and locale to the text shown.
  EXPECT_EQ(text(Key::kStatusRunning, current_language_for(std::nullopt, "pt_BR")), "\u25CF Running");
  EXPECT_EQ(text(Key::kStatusRunning, current_language_for("kk", "de_DE")), "\u25CF Жұмыс істеп тұр");
}

TEST(NativeStrings, EveryKeyHasATextInEveryLanguageAndANameThatFindsIt) {
  for (Key key : all_keys()) {
    const std::string_view name = key_name(key);
    SCOPED_TRACE(name);
    ASSERT_FALSE(name.empty());
    // Also catches two keys that share a name, since the lookup can return just one of them.
    EXPECT_EQ(key_from_name(name), key);
    for (int language = 0; language < kLanguageCount; ++language) {
      EXPECT_FALSE(text(key, language).empty()) << language_code(language);
    }
    // Out-of-range indices, including the unknown-code value, read English.
    EXPECT_EQ(text(key, kUnknownLanguage), text(key, kEnglish));
    EXPECT_EQ(text(key, -1), text(key, kEnglish));
  }
  EXPECT_EQ(key_from_name("status.running"), Key::kStatusRunning);
  EXPECT_EQ(key_from_name("activity.none"), Key::kActivityNone);
  EXPECT_EQ(key_from_name("languageName"), Key::kLanguageName);
  // Names are matched whole and by case, so neither another spelling nor the part before the dot
  // finds a key.
  EXPECT_EQ(key_from_name("Status.running"), std::nullopt);
  EXPECT_EQ(key_from_name("status"), std::nullopt);
  EXPECT_EQ(key_from_name(""), std::nullopt);
}

TEST(NativeStrings, TranslationsKeepTheEnglishPlaceholders) {
  for (Key key : all_keys()) {
    const auto english = placeholders(text(key, kEnglish));
    for (int language = 0; language < kLanguageCount; ++language) {
      // Number and spelling have to agree, the order need not. A renamed placeholder would stay in
      // the text unfilled, because fill() replaces exact names.
      EXPECT_EQ(placeholders(text(key, language)), english)
          << key_name(key) << " " << language_code(language);
    }
  }
  // Guard against the check above passing because English lost its own.
  EXPECT_EQ(placeholders(text(Key::kStatusPausedUntil, kEnglish)), std::vector<std::string>{"{t}"});
  // Expected in sorted order, although the English text has {ok} first.
  EXPECT_EQ(placeholders(text(Key::kActivitySummary, kEnglish)),
            (std::vector<std::string>{"{failed}", "{ok}"}));
  EXPECT_EQ(placeholders(text(Key::kSettingsUpdateBySystem, kEnglish)), std::vector<std::string>{"{version}"});
}

TEST(NativeStrings, StatusMarksAreTheSameInEveryLanguage) {
  const struct {
    Key key;
    std::string_view mark;
  } cases[] = {
      {Key::kStatusRunning, "\u25CF"},          {Key::kStatusRunningLastUpload, "\u25CF"},
      {Key::kStatusRecording, "\u25CF"},        {Key::kStatusSignInNeeded, "\u26A0"},
      {Key::kStatusNoProfile, "\u26A0"},        {Key::kSettingsNotConnected, "\u26A0"},
      {Key::kSettingsTokenExpired, "\u26A0"},   {Key::kSettingsLinkProfile, "\u26A0"},
      {Key::kStatusInstallingUpdate, "\u2B06"}, {Key::kStatusPausedUntil, "\u2016"},
      {Key::kSettingsConnected, "\u2713"},
  };
  for (const auto& c : cases) {
    for (int language = 0; language < kLanguageCount; ++language) {
      // The plain space after the mark is part of the check, so a mark joined to the word fails.
      EXPECT_TRUE(text(c.key, language).starts_with(std::string(c.mark) + " "))
          << key_name(c.key) << " " << language_code(language);
    }
  }
  // These two characters stand inside the text, where word order differs by language, so they are
  // searched for anywhere.
  for (int language = 0; language < kLanguageCount; ++language) {
    EXPECT_NE(text(Key::kSettingsFolderMissing, language).find("\u2699"), std::string_view::npos);
    EXPECT_NE(text(Key::kStatusRunningLastUpload, language).find(" \u00B7 "), std::string_view::npos);
  }
}

TEST(NativeStrings, SiteHostIsWrittenIntoTheTexts) {
  for (Key key : {Key::kMenuMyProfile, Key::kSettingsOpenSite}) {
    for (int language = 0; language < kLanguageCount; ++language) {
      EXPECT_NE(text(key, language).find("tallyhawk.gg"), std::string_view::npos);
    }
  }
  // text() returns the host already in place; callers do not fill {site} themselves. Checking each
  // key catches a text that gains the placeholder later.
  for (Key key : all_keys()) {
    for (int language = 0; language < kLanguageCount; ++language) {
      EXPECT_EQ(text(key, language).find("{site}"), std::string_view::npos);
    }
  }
  EXPECT_EQ(text(Key::kMenuMyProfile, kEnglish), "My profile on tallyhawk.gg");
  EXPECT_EQ(text(Key::kSettingsOpenSite, 15), "tallyhawk.gg'yu a\u00E7");
}

// Exact bytes of texts whose typography is easy to lose: the look-alike
// characters are spelt as escapes so an editor cannot silently swap them.
TEST(NativeStrings, TypographyIsKeptByteForByte) {
  const struct {
    Key key;
    int language;
    std::string_view expected;
  } cases[] = {
      {Key::kSettingsLimitSpent, kRussian, "Лимит загрузок на сайте исчерпан \u2014 продолжу в {t}"},
      {Key::kSettingsLimitSpent, kEnglish, "The site's upload limit is spent - resuming at {t}"},
      {Key::kSettingsLimitSpent, 4, "La limite d'envois du site est atteinte - reprise \u00E0 {t}"},
      {Key::kStatusInstallingUpdate, 4, "\u2B06 Installation d\u2019une mise \u00E0 jour"},
      {Key::kStatusNoProfile, 3, "\u26A0 Ігровий профіль не прив\u2019язано"},
      {Key::kSettingsLinkProfile, 3, "\u26A0 Прив'яжіть ігровий профіль в акаунті на сайті"},
      {Key::kStatusPausedUntil, kChinese, "\u2016 上传暂停至 {t}\uFF08每小时限额\uFF09"},
      {Key::kSettingsLanguage, kChinese, "语言\uFF1A"},
      {Key::kSettingsLanguage, 4, "Langue :"},
      {Key::kSettingsLanguage, 14, "言語:"},
      {Key::kStatusRunningLastUpload, kEnglish, "\u25CF Running \u00B7 last upload {t}"},
      {Key::kSettingsFolderMissing, kEnglish, "Folder not found - choose it with the \u2699 button"},
      {Key::kSettingsConnected, 12, "\u2713 Forbundet"},
      {Key::kActivitySummary, 10, "{ok}개 업로드, {failed}개 실패"},
      {Key::kActivitySummary, kChinese, "已上传 {ok} 个\uFF0C{failed} 个失败"},
      {Key::kActivityNone, 14, "まだアップロードはありません\u3002"},
      {Key::kSettingsSignInSteam, 13, "تسجيل الدخول عبر Steam"},
      {Key::kStatusUpdateAvailable, 4, "Mise \u00E0 jour disponible : v{version}"},
      {Key::kSettingsUpdateBySystem, kEnglish, "Version {version} is out - update it with your system\u2019s package manager"},
      {Key::kSettingsNoMainWindow, 4,
       "La fen\u00EAtre compl\u00E8te de l\u2019application ne peut pas s\u2019ouvrir sur cet ordinateur. Replays, "
       "classement, clans et actualit\u00E9s sont sur le site :"},
      {Key::kSettingsNoMainWindow, kRussian,
       "Полное окно приложения не открывается на этом компьютере. Реплеи, ладдер, кланы и новости \u2014 на сайте:"},
      {Key::kSettingsNoMainWindow, kChinese, "完整的应用窗口无法在这台电脑上打开\u3002录像\u3001天梯\u3001战队和新闻都在网站上\uFF1A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.key, c.language), c.expected) << key_name(c.key) << " " << language_code(c.language);
  }
}

TEST(NativeStrings, FillReplacesExactPlaceholdersOnly) {
  // A name is replaced wherever it occurs, so "{ok}/{ok} {failed}" becomes "3/3 0". Braces that do
  // not form a given name exactly, like "{OK}" or "{n}", stay as written.
  const struct {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {text(Key::kActivitySummary, kEnglish), "3 uploaded, 0 failed"},
      {text(Key::kActivitySummary, 10), "3개 업로드, 0개 실패"},
      {"{ok}/{ok} {failed}", "3/3 0"},
      {"{ok {OK} ok} {n}", "{ok {OK} ok} {n}"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill(c.text, {{"{ok}", "3"}, {"{failed}", "0"}}), c.expected) << c.text;
  }
  // A value is inserted as is, even when it looks like another placeholder.
  EXPECT_EQ(fill("{ok} / {failed}", {{"{ok}", "{failed}"}, {"{failed}", "2"}}), "{failed} / 2");
  // The version goes in without a "v"; the text carries its own.
  EXPECT_EQ(fill(text(Key::kStatusUpdateAvailable, kEnglish), {{"{version}", "1.4.2"}}),
            "Update available: v1.4.2");
  EXPECT_EQ(fill(text(Key::kStatusUpdateAvailable, 2), {{"{version}", "1.4.2"}}), "Update verfügbar: v1.4.2");
}

TEST(NativeStrings, TheAutostartSwitchNamesWindowsOnlyOnWindows) {
  // The flag chooses between two keys, so a caller that names kMenuAutostart directly would miss
  // the neutral wording.
  EXPECT_EQ(autostart_key(true), Key::kMenuAutostart);
  EXPECT_EQ(text(autostart_key(false), kEnglish), "Start at login");
  for (int language = 0; language < kLanguageCount; ++language)
    EXPECT_EQ(text(autostart_key(false), language).find("Windows"), std::string_view::npos)
        << language_code(language);
}

TEST(NativeLanguages, OnlyArabicIsRightToLeftAndOnlyItIsolatesValues) {
  for (int language = 0; language < kLanguageCount; ++language) {
    // Looked up by code, so the test does not depend on the position of Arabic.
    const bool rtl = language == language_from_code("ar");
    EXPECT_EQ(right_to_left(language), rtl) << language;
    // U+2068 and U+2069 open and close a directional isolate, which keeps a file name or number in
    // its own order inside right-to-left text. For the other languages the value comes back
    // unchanged.
    EXPECT_EQ(isolate("12 a.rec", language), rtl ? "\u2068" "12 a.rec" "\u2069" : "12 a.rec") << language;
  }
  EXPECT_FALSE(right_to_left(kUnknownLanguage));
}

}  // namespace
}  // namespace tallyhawk::i18n
