// The program killed in the middle of rewriting its files: each file is afterwards the old or
// the new version, never a mix, and the program starts from it.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "common/read_file.h"
#include "shell/config.h"
#include "shell/paths.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "upload/activity.h"
#include "upload/state.h"

namespace tallyhawk {
namespace {

using namespace std::chrono_literals;

// Starts the writer, lets it write for a random moment and kills it.
void kill_mid_write(const std::filesystem::path& dir, const std::string& mode, std::mt19937& random) {
  testing::ChildProcess writer(WRITE_LOOP_PATH, {dir.string(), mode}, {}, dir.parent_path());
  ASSERT_TRUE(testing::eventually([&] { return writer.stdout_text().find("writing") != std::string::npos; }, 10s))
      << writer.stderr_text();
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(0, 30'000)(random)));
  writer.signal(SIGKILL);
  ASSERT_EQ(writer.wait(10s), 128 + SIGKILL);
}

class DurableWrites : public ::testing::TestWithParam<std::string> {
 protected:
  testing::TempDir tmp;
  std::filesystem::path dir = tmp / "data";
  std::mt19937 random{std::random_device{}()};
};

TEST_P(DurableWrites, AKillLeavesTheOldOrTheNewVersion) {
  const std::string mode = GetParam();
  ScopedDataDir scoped(dir);
  std::filesystem::create_directories(dir);
  std::size_t last_count = 0;
  for (int round = 0; round < 12; ++round) {
    kill_mid_write(dir, mode, random);
    if (mode == "state") {
      const auto text = read_whole_file(upload::state_path());
      ASSERT_TRUE(text);
      const auto state = upload::parse_uploaded_state(*text);
      ASSERT_TRUE(state) << *text;
      // Every round writes the digests of all rounds before it: the record is whole when it
      // holds exactly rounds 0..n-1.
      for (std::size_t n = 0; n < state->by_hash.size(); ++n) {
        char digest[65];
        std::snprintf(digest, sizeof digest, "%064zx", n);
        ASSERT_TRUE(state->by_hash.contains(digest)) << n;
      }
    } else if (mode == "config") {
      const auto config = Config::try_load();
      ASSERT_TRUE(config) << read_whole_file(config_path()).value_or("(missing)");
      ASSERT_TRUE(config->last_seen_version && config->last_seen_version->starts_with("1."));
    } else {
      // Appends: whatever the kill cut, each run's lines read back and none is glued to another.
      const auto entries = upload::read_activity();
      ASSERT_GE(entries.size(), last_count);
      for (const auto& entry : entries) {
        ASSERT_TRUE(entry.file_name.starts_with("match-") && entry.file_name.ends_with(".rec")) << entry.file_name;
        ASSERT_EQ(entry.file_name.find("match-", 1), std::string::npos) << entry.file_name;
      }
      last_count = entries.size();
    }
  }
  // No temporary file is taken for the real one, and none piles up beyond one per kill.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_LE(files, 14u);
}

INSTANTIATE_TEST_SUITE_P(Files, DurableWrites, ::testing::Values("state", "config", "activity"));

}  // namespace
}  // namespace tallyhawk
