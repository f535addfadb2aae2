// Steam sign-in on Windows end to end: Steam's registry values and library folders, the
// Steamworks double installed as the game's steam_api64.dll in a folder with a Cyrillic name, the
// real program run as the helper through pipes, and the development site.

#include <windows.h>
#include <gtest/gtest.h>

#include "account/steam_signin.h"
#include "common/clock.h"
#include "platform/system.h"
#include "platform/windows/wide.h"
#include "shell/config.h"
#include "shell/paths.h"
#include "support/devsite.h"
#include "support/temp_dir.h"

namespace tallyhawk::account {
namespace {

using platform::win::widen;
using testing::read_file;
using testing::write_file;

constexpr const wchar_t* kSteamKey = L"Software\\Valve\\Steam";
constexpr const wchar_t* kActiveProcessKey = L"Software\\Valve\\Steam\\ActiveProcess";

// The key is created when missing, so callers need no set-up order. A failed ASSERT_EQ leaves only
// this helper; the calling code goes on, with the test already marked as failed.
void set_dword(const wchar_t* path, const wchar_t* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  ::RegCloseKey(key);
}

// A REG_SZ value is stored with its terminator and measured in bytes: a path of 8 characters is
// written as (8 + 1) * 2 = 18 bytes.
void set_text(const wchar_t* path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

// VDF strings escape their backslashes, as Steam writes Windows paths.
std::string vdf_path(const std::filesystem::path& p) {
  std::string out;
  for (const char c : p.string()) {
    // Only backslashes are doubled, so C:\Steam comes out as C:\\Steam.
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// SetUp builds a machine on which sign-in succeeds, and a test then changes single parts of it.
// The registry key belongs to the whole user account and not to this process, so two of these
// tests must not run at once in the same Wine prefix.
class WindowsSteamSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix belongs to this test run; what Steam's key held before is not kept.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSteamKey);
    // The test's own process id stands for Steam's, because it names a process that stays alive
    // for the whole test.
    set_dword(kActiveProcessKey, L"pid", platform::process_id());
    set_dword(kActiveProcessKey, L"ActiveUser", 123456);
    set_text(kSteamKey, L"SteamPath", steam().native());
    std::filesystem::create_directories(steam() / "steamapps");
    // Two libraries are listed, and the game's manifest is written only to the second. The lookup
    // therefore has to read past entry "0", Steam's own folder.
    write_file(steam() / "steamapps" / "libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + vdf_path(steam()) +
                   "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + vdf_path(library()) + "\"\n\t}\n}\n");
    // The installdir value has to equal the folder name in game_library(), where the double is
    // copied.
    write_file(library() / "steamapps" / "appmanifest_3556750.acf",
               "\"AppState\"\n{\n\t\"appid\"\t\t\"3556750\"\n\t\"installdir\"\t\t\"Dawn of War Definitive Edition\"\n}\n");
    install_double("complete");
    std::filesystem::create_directories(tmp / "data");
    Config c = Config::defaults();
    // The site is a member and already runs when SetUp starts, so its address is known here.
    c.api_base_url = site.base_url();
    c.playback_dir = tmp / "PLAYBACK";
    ASSERT_TRUE(c.save());
    ::SetEnvironmentVariableW(L"TALLYHAWK_STEAM_DOUBLE", L"ticket:76561198000000001");
  }
  // This also runs after a failed assertion. Passing nullptr removes the variable, so later tests
  // in this process don't inherit it.
  void TearDown() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSteamKey);
    ::SetEnvironmentVariableW(L"TALLYHAWK_STEAM_DOUBLE", nullptr);
  }

  std::filesystem::path steam() const { return tmp / "Steam"; }
  // The name is built from a wide literal, so it doesn't depend on the process's code page.
  std::filesystem::path library() const { return tmp.path() / std::filesystem::path(L"\u0418\u0433\u0440\u044b"); }
  std::filesystem::path game_library() const {
    return library() / "steamapps" / "common" / "Dawn of War Definitive Edition" / "steam_api64.dll";
  }
  // The variant names a subfolder of STEAM_DOUBLE_DIR. Overwriting is needed because SetUp has
  // already installed one variant when a test asks for another.
  void install_double(const std::string& variant) {
    std::filesystem::create_directories(game_library().parent_path());
    std::filesystem::copy_file(std::filesystem::path(STEAM_DOUBLE_DIR) / variant / "steam_api64.dll", game_library(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  SteamSignInEnv env() {
    return SteamSignInEnv{.clock = clock, .helper_program = []() -> std::expected<std::filesystem::path, std::string> {
                            return std::filesystem::path(UPLOADER_PATH);
                          }};
  }
  std::string log() const { return read_file(tmp / "data" / "uploader.log"); }

  // The order of these members matters: the data folder and the site take their paths from tmp,
  // which is built first and destroyed last.
  testing::TempDir tmp;
  ScopedDataDir data{tmp / "data"};
  // The Steam ID is the same one that SetUp puts in the double's ticket; change both together.
  testing::DevSite site{DEVSITE_PATH, {"--steam", "76561198000000001:linked", "--quiet"}, tmp.path()};
  ScaledClock clock{1};
};

TEST_F(WindowsSteamSignIn, TheGamesLibraryMakesATicketThatTheSiteTradesForAToken) {
  const auto found = find_game_steam_api();
  ASSERT_TRUE(found) << found.error();
  // This compares the files themselves, so a different spelling of the same path still passes.
  EXPECT_TRUE(std::filesystem::equivalent(*found, game_library()));

  const auto signed_in = steam_sign_in(env());
  ASSERT_TRUE(signed_in) << signed_in.error() << "\n" << log();
  // The settings are loaded afresh, which shows that the token was saved and not merely obtained.
  const auto token = Config::load().api_token;
  ASSERT_TRUE(token && !token->empty());
  EXPECT_NE(log().find("] signed in through the Steam client in "), std::string::npos) << log();
  EXPECT_EQ(log().find(*token), std::string::npos) << "the token stays out of the log";
  ASSERT_EQ(site.requests("/api/app/steam-signin").size(), 1u);
}

// Each step first restores what the one before it changed, so every failure has a single cause.
TEST_F(WindowsSteamSignIn, WhatTheRegistryOrTheLibrarySaysIsTheReasonTheBrowserTakesOver) {
  set_dword(kActiveProcessKey, L"pid", 0);
  auto outcome = steam_sign_in(env());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Steam is not running");

  // With the pid still 0, the answer would again be that Steam is not running, and the user check
  // would not be reached.
  set_dword(kActiveProcessKey, L"pid", platform::process_id());
  set_dword(kActiveProcessKey, L"ActiveUser", 0);
  outcome = steam_sign_in(env());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Steam is running but nobody is signed in");

  set_dword(kActiveProcessKey, L"ActiveUser", 123456);
  install_double("incomplete");
  outcome = steam_sign_in(env());
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("Steam: ")) << outcome.error();
  // The settings and the site's request list last for the whole test, so these two checks cover
  // all three attempts.
  EXPECT_FALSE(Config::load().api_token);
  EXPECT_TRUE(site.requests("/api/app/steam-signin").empty());
}

}  // namespace
}  // namespace tallyhawk::account
