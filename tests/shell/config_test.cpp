/*
 * Checks how settings travel between the Config struct and config.toml, in a data directory below
 * a temporary folder. Each test puts the file or folder into some state, loads or saves through
 * the public calls, and compares whole structs or the raw text. Together they separate three
 * outcomes: a missing file yields defaults and a first run, a malformed one yields defaults, and
 * an unreadable one stops the start.
 */
#include "shell/config.h"

#include <gtest/gtest.h>
#include <thread>

#include "shell/paths.h"
#include "support/temp_dir.h"

namespace tallyhawk {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class ConfigTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // One level below tmp, so a test can delete the whole data directory while the temporary folder
  // stays. It is built from tmp and must follow it.
  ScopedDataDir scoped{tmp / "TallyhawkUploader"};
};

TEST_F(ConfigTest, FirstStartWritesTheDefaultsPrivately) {
  auto loaded = startup_load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(loaded->first_run);
  EXPECT_EQ(loaded->config, Config::defaults());

  const auto text = read_file(config_path());
  // Settings without a value are left out of the file altogether instead of being written as empty
  // strings.
  EXPECT_EQ(text.find("api_token"), std::string::npos);
  EXPECT_EQ(text.find("language"), std::string::npos);
  EXPECT_EQ(text.find("last_seen_version"), std::string::npos);
  EXPECT_TRUE(text.starts_with("api_base_url = \"https://tallyhawk.gg\"\nplayback_dir = "));
  EXPECT_TRUE(text.ends_with(
      "autostart_default_applied = false\nfresh_signin_applied = false\nsigned_out_by_update = false\n"));
#ifndef _WIN32  // Windows keeps files private through the profile folder's access list
  EXPECT_EQ(testing::permissions_of(config_path()), 0600u);
  EXPECT_EQ(testing::permissions_of(data_dir()), 0700u);
#endif

  // The first call left a file behind, and its presence is what ends the first run.
  auto again = startup_load();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->first_run);
}

TEST_F(ConfigTest, ReadsWhatStandsInTheFile) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  // Each text that parses must give the token "abc" and defaults for the rest, so one expected
  // value serves them all. A known key of the wrong type or given twice fails the whole text; it
  // does not fall back to a default for that key.
  const Case cases[] = {
      {"only a token", "api_token = \"abc\"\n", true},
      {"extra keys of any type", "api_token = \"abc\"\nsomething = 3\n[other]\nx = [1, 2]\n", true},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "api_token = \"abc\"\n",
       true},
      {"token twice", "api_token = \"abc\"\napi_token = \"def\"\n", false},
      {"boolean as text", "api_token = \"abc\"\nautostart_default_applied = \"yes\"\n", false},
      {"token as number", "api_token = 5\n", false},
      {"not TOML", "api_token = \n", false},
      {"not UTF-8", "api_token = \"\xff\xfe\"\n", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_config(c.text);
    EXPECT_EQ(parsed.has_value(), c.parses) << c.name;
    // Both conditions are needed: a failed result must not be dereferenced, and an unexpected
    // success has already been reported above.
    if (parsed && c.parses) {
      Config expected = Config::defaults();
      expected.api_token = "abc";
      EXPECT_EQ(*parsed, expected) << c.name;
    }
  }
}

TEST_F(ConfigTest, EveryFieldSurvivesASaveAndLoad) {
  Config c = Config::defaults();
  c.api_base_url = "http://127.0.0.1:8080";
  // The quote, backslash and tab need escaping in a TOML basic string, so this value returns
  // unchanged only if saving escapes them.
  c.api_token = "tok\"en\\ with \t odd characters";
  c.playback_dir = "/home/player/Рéplays \"quoted\"";
  c.language = "kk";
  c.last_seen_version = "0.3.13";
  c.autostart_default_applied = true;
  c.signed_out_by_update = true;
  ASSERT_TRUE(c.save().has_value());
  EXPECT_EQ(Config::load(), c);
}

TEST_F(ConfigTest, ABrokenFileLeavesTheDefaultsUntilTheNextSaveReplacesIt) {
  write_file(config_path(), "api_token = \"abc\"\napi_token = \"def\"\n");
  auto loaded = startup_load();
  ASSERT_TRUE(loaded.has_value());
  // The file exists, though broken, so this is no first run.
  EXPECT_FALSE(loaded->first_run);
  EXPECT_EQ(loaded->config, Config::defaults());
  // Loading leaves the broken text byte for byte as it was; only a save replaces it.
  EXPECT_EQ(read_file(config_path()), "api_token = \"abc\"\napi_token = \"def\"\n");
  EXPECT_FALSE(Config::try_load().has_value());

  // load() hides the error that try_load() reports and hands out defaults. Saving them therefore
  // drops the token from the broken file, as the last check confirms.
  Config c = Config::load();
  c.language = "de";
  ASSERT_TRUE(c.save().has_value());
  auto reloaded = Config::try_load();
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(reloaded->language, "de");
  EXPECT_FALSE(reloaded->api_token.has_value());
}

TEST_F(ConfigTest, ASaveDropsKeysItDoesNotKnow) {
  write_file(config_path(), "api_token = \"abc\"\nmystery = true\n");
  // The struct is all that passes from the old file to the new one, so a key without a field is
  // lost on the way.
  Config c = Config::load();
  ASSERT_TRUE(c.save().has_value());
  const auto text = read_file(config_path());
  EXPECT_EQ(text.find("mystery"), std::string::npos);
  EXPECT_NE(text.find("api_token = \"abc\""), std::string::npos);
}

TEST_F(ConfigTest, SaveRecreatesADeletedDataDirectoryAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(Config::defaults().save().has_value());
  std::filesystem::remove_all(data_dir());
  Config c = Config::defaults();
  c.api_token = "new";
  ASSERT_TRUE(c.save().has_value());
  EXPECT_EQ(Config::load().api_token, "new");
  // A leftover temporary file from the save would show up here under another name.
  for (const auto& entry : std::filesystem::directory_iterator(data_dir()))
    EXPECT_EQ(entry.path().filename(), "config.toml");
}

TEST_F(ConfigTest, AnUnreadableFileIsFatalAtStartButDefaultsLater) {
  std::filesystem::create_directories(config_path());  // a folder where the file should be
  // Unlike malformed TOML, which starts with defaults, a file that cannot be read is an error at
  // startup; load() still answers with defaults.
  EXPECT_FALSE(startup_load().has_value());
  EXPECT_EQ(Config::load(), Config::defaults());

  // Text that is not UTF-8 cannot be read as text either.
  std::filesystem::remove(config_path());
  write_file(config_path(), "api_token = \"\xff\"\n");
  EXPECT_FALSE(startup_load().has_value());
  EXPECT_EQ(Config::load(), Config::defaults());
}

// The pairing, Steam and window threads all save; each writer's field must survive the others,
// and no save may rename another's half-written file into place.
TEST_F(ConfigTest, ConcurrentWritersKeepEachOthersFields) {
  // Gives the writers a complete file to begin from.
  ASSERT_TRUE(Config::defaults().save());
  constexpr int kRounds = 60;
  std::vector<std::thread> writers;
  // Each thread changes one field through update(). If a thread wrote back a copy read before
  // another's last change, that field would return to an older value; with 60 rounds the final
  // values must be t59, l59 and v59.
  writers.emplace_back([] {
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(Config::update([&](Config& c) { c.api_token = "t" + std::to_string(i); }));
  });
  writers.emplace_back([] {
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(Config::update([&](Config& c) { c.language = "l" + std::to_string(i); }));
  });
  writers.emplace_back([] {
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(Config::update([&](Config& c) { c.last_seen_version = "v" + std::to_string(i); }));
  });
  for (auto& w : writers) w.join();
  const auto saved = Config::try_load();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->api_token, "t" + std::to_string(kRounds - 1));
  EXPECT_EQ(saved->language, "l" + std::to_string(kRounds - 1));
  EXPECT_EQ(saved->last_seen_version, "v" + std::to_string(kRounds - 1));
  for (const auto& entry : std::filesystem::directory_iterator(data_dir()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace tallyhawk
