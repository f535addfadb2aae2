/*
 * Tests the journal of upload outcomes from both ends. Some tests append through add_activity and
 * inspect the raw tab-separated file. Others write the file by hand, torn or malformed lines
 * included, and check what read_activity parses or recent_uploads_text renders. The fixture points
 * the data directory at a temporary folder, so the functions under test and the journal path used
 * here meet in the same file. The last test needs no journal and checks the time formatting by
 * itself.
 */
#include "upload/activity.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "common/clock.h"
#include "i18n/native_strings.h"
#include "shell/paths.h"
#include "support/temp_dir.h"

namespace tallyhawk::upload {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr int kEnglish = i18n::kEnglish;

class ActivityTest : public ::testing::Test {
 protected:
  std::filesystem::path journal() const { return data_dir() / "activity.tsv"; }

  // Must stay declared before `scoped`, whose initializer uses tmp.path(). Members are destroyed
  // in reverse, so the data directory override also ends before the folder object does.
  TempDir tmp;
  ScopedDataDir scoped{tmp.path()};
};

// Yields one more part than there are separators, so text ending in a separator gives a final
// empty part: "a\nb\n" becomes "a", "b", "". The separator must not be empty, or find would match
// at the same position forever.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

TEST_F(ActivityTest, AppendsOneLinePerOutcomeWithControlCharactersAsSpaces) {
  // The stamps have whole-second resolution and the clock may tick during the appends, so they are
  // checked against an inclusive range and not one value.
  const auto before = static_cast<std::uint64_t>(unix_seconds(system_clock().wall_now()));
  add_activity("tab\there.rec", ActivityUploaded{false});
  add_activity("again.rec", ActivityUploaded{true});
  add_activity("short\r.rec", ActivityNotKept{});
  // Control characters are replaced one for one, not collapsed: the "\r\n" here comes back as two
  // spaces.
  add_activity("broken\n.rec", ActivityFailed{"site said\tno\r\nreally"});
  const auto after = static_cast<std::uint64_t>(unix_seconds(system_clock().wall_now()));

  const auto lines = split(read_file(journal()), "\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "");
  const std::string rests[] = {"\tuploaded\ttab here.rec\tfalse", "\tuploaded\tagain.rec\ttrue",
                               "\tnotkept\tshort .rec", "\tfailed\tbroken .rec\tsite said no  really"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto tab = lines[i].find('\t');
    const auto stamp = std::stoull(lines[i].substr(0, tab));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // The remainder keeps its leading tab, which proves that nothing stands between the digits and
    // the first separator.
    EXPECT_EQ(lines[i].substr(tab), rests[i]);
  }
#ifndef _WIN32  // Windows keeps files private through the profile folder's access list
  EXPECT_EQ(testing::permissions_of(journal()), 0600u);
#endif

  const auto entries = read_activity();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].file_name, "tab here.rec");
  EXPECT_FALSE(std::get<ActivityUploaded>(entries[0].kind).already_existed);
  EXPECT_TRUE(std::get<ActivityUploaded>(entries[1].kind).already_existed);
  EXPECT_TRUE(std::holds_alternative<ActivityNotKept>(entries[2].kind));
  EXPECT_EQ(std::get<ActivityFailed>(entries[3].kind).error, "site said no  really");
  EXPECT_FALSE(entries[3].ok());
}

TEST_F(ActivityTest, ReadsEntriesAndSkipsEverythingElse) {
  // Eight of these lines are kept: stamps 10 to 16 and the last one, which counts although no
  // newline ends it. The other eight are dropped for a stamp that is not plain digits, is empty or
  // is 2^64 (one too large for 64 bits), for an unknown kind, for a missing file name, or for
  // being blank.
  write_file(journal(),
             "10\tuploaded\ta.rec\ttrue\n"
             "11\tuploaded\tb.rec\tTRUE\r\n"
             "12\tuploaded\tc.rec\n"
             "13\tnotkept\td.rec\tignored\tfields\n"
             "14\tfailed\te.rec\told\terror\twith tabs\n"
             "15\tfailed\tf.rec\n"
             "16\tfailed\t\t\n"
             "x16\tuploaded\tg.rec\ttrue\n"
             "-1\tuploaded\th.rec\ttrue\n"
             "+1\tuploaded\th.rec\ttrue\n"
             "18446744073709551616\tuploaded\ti.rec\ttrue\n"
             "\tuploaded\tj.rec\ttrue\n"
             "17\tdeleted\tk.rec\n"
             "18\tuploaded\n"
             "\n"
             "18446744073709551615\tnotkept\tlast.rec");
  const auto entries = read_activity();
  ASSERT_EQ(entries.size(), 8u);

  const auto uploaded = [&](std::size_t i) {
    return std::get<ActivityUploaded>(entries[i].kind).already_existed;
  };
  const auto error = [&](std::size_t i) { return std::get<ActivityFailed>(entries[i].kind).error; };
  EXPECT_TRUE(uploaded(0));
  // Capital "TRUE" and an absent flag both read as false; neither costs the entry.
  EXPECT_FALSE(uploaded(1));
  EXPECT_FALSE(uploaded(2));
  EXPECT_TRUE(std::holds_alternative<ActivityNotKept>(entries[3].kind));
  EXPECT_EQ(error(4), "old\terror\twith tabs");
  EXPECT_EQ(error(5), "unknown error");
  EXPECT_EQ(error(6), "");
  EXPECT_EQ(entries[6].file_name, "");
  EXPECT_EQ(entries[7].timestamp, 18446744073709551615u);
  EXPECT_EQ(entries[7].file_name, "last.rec");
  // The kept stamps run on without gaps, so a bad line let in or a good one dropped before the
  // last entry would shift this sequence.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(entries[i].timestamp, 10 + i);
  EXPECT_EQ(entries[1].file_name, "b.rec");
}

TEST_F(ActivityTest, RendersTheNewestFirstUnderASummary) {
  // Exactly at the length limit for errors: 70 characters are shown whole, while the 73 of d.rec
  // are cut to 70 plus an ellipsis.
  const std::string error70(70, 'e');
  write_file(journal(),
             "100\tuploaded\ta.rec\tfalse\n"
             "200\tuploaded\tb.rec\ttrue\n"
             "300\tnotkept\tc.rec\n"
             "400\tfailed\td.rec\t" +
                 error70 +
                 "xyz\n"
                 "500\tfailed\te.rec\t" +
                 error70 + "\n");
  // The count of 3 covers a.rec, the already existing b.rec and the not kept c.rec. Times go
  // through format_time because they depend on the machine's time zone.
  const std::string expected =
      "3 uploaded, 2 failed\n\n"
      "✗ e.rec\n   " +
      format_time(500) + "  ·  Failed: " + error70 +
      "\n\n"
      "✗ d.rec\n   " +
      format_time(400) + "  ·  Failed: " + error70 +
      "…\n\n"
      "• c.rec\n   " +
      format_time(300) +
      "  ·  not kept: under 2 minutes or a game against bots\n\n"
      "• b.rec\n   " +
      format_time(200) +
      "  ·  already on the site\n\n"
      "✓ a.rec\n   " +
      format_time(100) + "  ·  uploaded";
  EXPECT_EQ(recent_uploads_text(std::nullopt, kEnglish), expected);

  // Status texts and the summary follow the language.
  const int ru = i18n::kRussian;
  // The limit of 2 leaves the rows e.rec and d.rec, but the summary still counts all five entries.
  const auto russian = recent_uploads_text(2, ru);
  EXPECT_TRUE(russian.starts_with(
      i18n::fill(i18n::text(i18n::Key::kActivitySummary, ru), {{"{ok}", "3"}, {"{failed}", "2"}}) +
      "\n\n✗ e.rec"));
  EXPECT_NE(russian.find(std::string(i18n::text(i18n::Key::kActivityFailed, ru)) + ": "), std::string::npos);
  EXPECT_NE(russian.find("✗ d.rec"), std::string::npos);
  EXPECT_EQ(russian.find("c.rec"), std::string::npos);

  // Arabic reads right to left: the Latin file names, the times and the counts are isolated, so
  // that each keeps its order among the Arabic words.
  const int ar = i18n::language_from_code("ar");
  // U+2068 opens a directional isolate and U+2069 closes it.
  const auto iso = [](const std::string& s) { return "\u2068" + s + "\u2069"; };
  const auto arabic = recent_uploads_text(1, ar);
  EXPECT_TRUE(arabic.starts_with(
      i18n::fill(i18n::text(i18n::Key::kActivitySummary, ar), {{"{ok}", iso("3")}, {"{failed}", iso("2")}}) +
      "\n\n✗ " + iso("e.rec") + "\n   " + iso(format_time(500)) + "  ·  "))
      << arabic;
}

TEST_F(ActivityTest, ShortensLongNamesByCharacters) {
  const std::string sixty = "0123456789012345678901234567890123456789012345678901234567.rec";
  ASSERT_EQ(sixty.size(), 62u);
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "é";
  wide += "xxxxxxxxxxxxxxxxxxxx";  // 60 characters, 100 bytes
  std::string exactly46;
  for (int i = 0; i < 46; ++i) exactly46 += "ж";

  struct Case {
    std::string name;
    std::string shown;
  };
  // Names over 46 characters become the first 31, an ellipsis and the last 14, again 46 in all.
  // The second case shows that characters are counted, not bytes: 31 two-byte letters make the 62
  // bytes kept in front. The third has 46 characters in 92 bytes and stays whole.
  const Case cases[] = {
      {sixty.substr(0, 60), sixty.substr(0, 31) + "…" + sixty.substr(46, 14)},
      {wide, wide.substr(0, 62) + "…" + std::string(14, 'x')},
      {exactly46, exactly46},
  };
  for (const auto& c : cases) {
    write_file(journal(), "1\tuploaded\t" + c.name + "\tfalse\n");
    const auto text = recent_uploads_text(std::nullopt, kEnglish);
    // Part 0 is the summary and part 1 the blank line, so the first row's name is part 2.
    EXPECT_EQ(split(text, "\n")[2], "✓ " + c.shown) << c.name;
  }
}

TEST_F(ActivityTest, CountsAllEntriesAndShowsOnlyTheNewestRows) {
  EXPECT_EQ(recent_uploads_text(std::nullopt, kEnglish), "No uploads yet.");

  // All stamps are equal, so "newest" must come from the position in the file: the last line, f,
  // is on top.
  write_file(journal(),
             "1\tuploaded\ta\tfalse\n1\tuploaded\tb\ttrue\n1\tuploaded\tc\tfalse\n"
             "1\tnotkept\td\n1\tfailed\te\tx\n1\tfailed\tf\n");
  EXPECT_TRUE(recent_uploads_text(std::nullopt, kEnglish).starts_with("4 uploaded, 2 failed\n\n✗ f\n"));

  std::string many;
  for (int i = 0; i < 500; ++i)
    many += std::to_string(i) + "\tuploaded\tr" + std::to_string(i) + ".rec\tfalse\n";
  write_file(journal(), many);
  const auto rows = split(recent_uploads_text(200, kEnglish), "\n\n");
  // The summary plus 200 rows, r499 down to r300.
  ASSERT_EQ(rows.size(), 201u);
  EXPECT_EQ(rows[0], "500 uploaded, 0 failed");
  EXPECT_TRUE(rows[1].starts_with("✓ r499.rec\n")) << rows[1];
  EXPECT_TRUE(rows[200].starts_with("✓ r300.rec\n")) << rows[200];
  EXPECT_EQ(split(recent_uploads_text(std::nullopt, kEnglish), "\n\n").size(), 501u);
  // A limit of zero still leaves the separator after the summary.
  EXPECT_EQ(recent_uploads_text(0, kEnglish), "500 uploaded, 0 failed\n\n");
}

// A line cut short by a crash or a power loss must not swallow the next outcome.
TEST_F(ActivityTest, AnAppendAfterATornLineStartsOnItsOwnLine) {
  write_file(journal(), "10\tuploaded\ta.rec\ttrue\n11\tfailed\tb.rec\tthe site sa");
  add_activity("c.rec", ActivityUploaded{true});
  add_activity("d.rec", ActivityNotKept{});
  const auto entries = read_activity();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(std::get<ActivityFailed>(entries[1].kind).error, "the site sa");
  EXPECT_EQ(entries[2].file_name, "c.rec");
  EXPECT_TRUE(std::get<ActivityUploaded>(entries[2].kind).already_existed);
  EXPECT_EQ(entries[3].file_name, "d.rec");
  // Four lines and the empty part after the last newline: the torn line was closed once, with no
  // blank line added.
  EXPECT_EQ(split(read_file(journal()), "\n").size(), 5u);
}

TEST_F(ActivityTest, UnreadableOrUnwritableJournalsAreQuiet) {
  // Overrides the fixture's data directory with a folder that does not exist. Appending must
  // neither create it nor throw, and reading must act as if the journal were empty.
  ScopedDataDir missing(tmp / "gone");
  add_activity("a.rec", ActivityUploaded{false});
  EXPECT_FALSE(std::filesystem::exists(tmp / "gone"));
  EXPECT_TRUE(read_activity().empty());
  EXPECT_EQ(recent_uploads_text(std::nullopt, kEnglish), "No uploads yet.");
}

TEST_F(ActivityTest, ConcurrentAppendsNeverInterleave) {
  constexpr int kPerThread = 300;
  const auto append = [](char tag) {
    for (int i = 0; i < kPerThread; ++i) {
      // The long run of one letter makes a line mixed from both threads show up as a damaged name
      // or a wrong count.
      add_activity(std::string(1, tag) + std::to_string(i) + std::string(200, tag), ActivityFailed{"e"});
    }
  };
  std::thread first(append, 'a');
  std::thread second(append, 'b');
  std::size_t seen_while_writing = 0;
  // These reads may fall before, during or after the appends, so only an upper bound can be
  // checked afterwards.
  for (int i = 0; i < 20; ++i) seen_while_writing = std::max(seen_while_writing, read_activity().size());
  first.join();
  second.join();

  const auto entries = read_activity();
  ASSERT_EQ(entries.size(), 2u * kPerThread);
  EXPECT_LE(seen_while_writing, entries.size());
  std::set<std::string> names;
  for (const auto& entry : entries) {
    EXPECT_EQ(std::get<ActivityFailed>(entry.kind).error, "e");
    names.insert(entry.file_name);
  }
  // 600 distinct names: no append was lost or written twice.
  EXPECT_EQ(names.size(), 2u * kPerThread);
  EXPECT_EQ(split(read_file(journal()), "\n").size(), 2u * kPerThread + 1);
}

TEST(ActivityTime, FormatsTheLocalTimeOfDay) {
  // Checks the shape alone, since the hour depends on the local time zone. Seconds may reach 60
  // for a leap second.
  const std::regex hms("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
  for (std::uint64_t t : {0ull, 1'700'000'000ull, 4'000'000'000ull}) {
    const auto full = format_time(t);
    EXPECT_TRUE(std::regex_match(full, hms)) << full;
    EXPECT_EQ(format_time_hm(t), full.substr(0, 5));
  }
  // The journal parser accepts this largest stamp, so formatting has to answer with a placeholder.
  EXPECT_EQ(format_time(18446744073709551615u), "--:--:--");
  EXPECT_EQ(format_time_hm(18446744073709551615u), "--:--");
}

}  // namespace
}  // namespace tallyhawk::upload
