/*
 * Checks the local memory of which replays the site already has: the JSON text of state.json, the
 * journal beside it, the list of downloaded replays and the hashing that yields the digests used
 * as keys. The format tests work on strings alone, while the fixture's tests read and write real
 * files in a temporary data directory. UploadRecord loads the record together with its journal,
 * collects answers with add and writes them with save, which appends to the journal or folds it
 * into state.json. Other tests damage, block or cut short those files to show what survives.
 */
#include "upload/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include "shell/log.h"

#include "shell/paths.h"
#include "support/temp_dir.h"

namespace tallyhawk::upload {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Both have the 64 characters of a SHA-256 digest in hex, and the first sorts before the second,
// which the order checks rely on.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

class UploadStateTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return tmp / "TallyhawkUploader"; }
  // Extends the list without touching what is there; the caller supplies the line end.
  void append_downloaded(std::string_view line) {
    std::ofstream out(downloaded_list_path(), std::ios::binary | std::ios::app);
    out << line;
  }

  // Members are built in the order they are declared, and dir() reads tmp while scoped is being
  // built, so tmp has to come first. On the way out scoped is undone first, while the directory
  // still exists.
  TempDir tmp;
  ScopedDataDir scoped{dir()};
};

TEST(UploadStateFormat, SerializesPrettyPrintedWithFixedMemberOrder) {
  EXPECT_EQ(serialize_uploaded_state({}), "{\n  \"by_hash\": {}\n}");

  UploadedState state;
  // The later digest goes in first, yet the expected text lists kDigestA first: the order comes
  // from sorting the keys, not from insertion or from the hash map.
  state.by_hash[kDigestB] = {"b \"x\".rec", 0, std::nullopt};
  // This is the largest 64-bit number. A detour through a double would round it, so the exact
  // digits show that ids stay integers in both directions.
  state.by_hash[kDigestA] = {"ä.rec", 18446744073709551615u, 7};
  const std::string expected =
      "{\n"
      "  \"by_hash\": {\n"
      "    \"" +
      kDigestA +
      "\": {\n"
      "      \"file_name\": \"ä.rec\",\n"
      "      \"replay_id\": 18446744073709551615,\n"
      "      \"match_id\": 7\n"
      "    },\n"
      "    \"" +
      kDigestB +
      "\": {\n"
      "      \"file_name\": \"b \\\"x\\\".rec\",\n"
      "      \"replay_id\": 0,\n"
      "      \"match_id\": null\n"
      "    }\n"
      "  }\n"
      "}";
  const std::string text = serialize_uploaded_state(state);
  EXPECT_EQ(text, expected);

  const auto back = parse_uploaded_state(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->by_hash, state.by_hash);
}

TEST(UploadStateFormat, NamesAreWrittenAsJsonTextWhateverTheyHold) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string written;
    std::string read_back;
  };
  // Only the last row reads back differently from what went in: the byte 0xff is no valid UTF-8
  // and becomes the replacement character, so the file stays readable. In the control row 0x01 and
  // 0x1f need escapes, while 0x7f may stand as it is in JSON.
  const Case cases[] = {
      {"plain", "Fallen City 1v1.rec", "\"Fallen City 1v1.rec\"", "Fallen City 1v1.rec"},
      {"quote and backslash", "a\"b\\c.rec", "\"a\\\"b\\\\c.rec\"", "a\"b\\c.rec"},
      {"control characters", "a\tb\nc\x01\x1f\x7f.rec", "\"a\\tb\\nc\\u0001\\u001f\x7f.rec\"",
       "a\tb\nc\x01\x1f\x7f.rec"},
      {"other scripts", "Громобой.rec", "\"Громобой.rec\"", "Громобой.rec"},
      {"broken UTF-8 is replaced", "a\xff.rec", "\"a\xef\xbf\xbd.rec\"", "a\xef\xbf\xbd.rec"},
  };
  for (const auto& c : cases) {
    UploadedState state;
    state.by_hash[kDigestA] = {c.file_name, 3, std::nullopt};
    const std::string text = serialize_uploaded_state(state);
    // The search includes the comma and line end after the name, so a name with extra text behind
    // it would not match.
    EXPECT_NE(text.find("\"file_name\": " + c.written + ",\n"), std::string::npos) << c.name << ": " << text;
    const auto back = parse_uploaded_state(text);
    ASSERT_TRUE(back.has_value()) << c.name;
    EXPECT_EQ(back->by_hash.at(kDigestA).file_name, c.read_back) << c.name;
  }
}

TEST(UploadStateFormat, ReadingRules) {
  using Map = std::unordered_map<std::string, UploadedEntry>;
  struct Case {
    const char* name;
    std::string text;
    std::optional<Map> expected;  // none: the text is rejected
  };
  const std::string entry = R"("d": {"file_name": "x.rec", "replay_id": 5, "match_id": 9})";
  const Map one{{"d", {"x.rec", 5, 9}}};
  // A text is taken whole or rejected whole; one bad entry is enough. Repeated names are judged by
  // where they stand: a second "v" at the top or a second "a" inside "note" passes, while a second
  // by_hash, a second digest or a repeated member directly in an entry, even the unknown "n",
  // rejects the text. An id of 18446744073709551615 is read, and one more is refused instead of
  // wrapping to 0. The digest itself is not checked for length, as "d" shows.
  const Case cases[] = {
      {"empty object", "{}", Map{}},
      {"empty map", R"({"by_hash": {}})", Map{}},
      {"one entry", "{\"by_hash\": {" + entry + "}}", one},
      {"surrounding whitespace", " \n\t{\"by_hash\": {" + entry + "}}\r\n ", one},
      {"match_id missing", R"({"by_hash": {"d": {"file_name": "x.rec", "replay_id": 5}}})",
       Map{{"d", {"x.rec", 5, std::nullopt}}}},
      {"match_id null", R"({"by_hash": {"d": {"file_name": "x.rec", "replay_id": 5, "match_id": null}}})",
       Map{{"d", {"x.rec", 5, std::nullopt}}}},
      {"largest ids", R"({"by_hash": {"d": {"file_name": "", "replay_id": 18446744073709551615,
                                            "match_id": 18446744073709551615}}})",
       Map{{"d", {"", 18446744073709551615u, 18446744073709551615u}}}},
      {"extra members everywhere, even twice where nothing reads them",
       R"({"v": 1, "v": [1], "by_hash": {"d": {"file_name": "x.rec", "replay_id": 5, "match_id": 9,
                                               "note": {"a": 1, "a": 2}}}})",
       one},
      {"by_hash twice", "{\"by_hash\": {}, \"by_hash\": {" + entry + "}}", std::nullopt},
      {"digest twice", "{\"by_hash\": {" + entry + ", " + entry + "}}", std::nullopt},
      {"replay_id twice", R"({"by_hash": {"d": {"file_name": "x", "replay_id": 5, "replay_id": 6}}})",
       std::nullopt},
      {"unknown entry member twice",
       R"({"by_hash": {"d": {"file_name": "x", "replay_id": 5, "n": 1, "n": 1}}})", std::nullopt},
      {"negative replay_id", R"({"by_hash": {"d": {"file_name": "x", "replay_id": -1}}})", std::nullopt},
      {"negative match_id", R"({"by_hash": {"d": {"file_name": "x", "replay_id": 1, "match_id": -3}}})",
       std::nullopt},
      {"replay_id beyond 64 bits",
       R"({"by_hash": {"d": {"file_name": "x", "replay_id": 18446744073709551616}}})", std::nullopt},
      {"fractional replay_id", R"({"by_hash": {"d": {"file_name": "x", "replay_id": 1.5}}})", std::nullopt},
      {"replay_id as text", R"({"by_hash": {"d": {"file_name": "x", "replay_id": "5"}}})", std::nullopt},
      {"file_name missing", R"({"by_hash": {"d": {"replay_id": 5}}})", std::nullopt},
      {"replay_id missing", R"({"by_hash": {"d": {"file_name": "x"}}})", std::nullopt},
      {"file_name not text", R"({"by_hash": {"d": {"file_name": 3, "replay_id": 5}}})", std::nullopt},
      {"by_hash not an object", R"({"by_hash": []})", std::nullopt},
      {"entry not an object", R"({"by_hash": {"d": 5}})", std::nullopt},
      {"top level not an object", "[]", std::nullopt},
      {"trailing garbage", "{} x", std::nullopt},
      {"two values", "{}{}", std::nullopt},
      {"truncated", R"({"by_hash": {)", std::nullopt},
      {"empty text", "", std::nullopt},
      {"not UTF-8", "{\"by_hash\": {\"d\": {\"file_name\": \"\xff\", \"replay_id\": 5}}}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_uploaded_state(c.text);
    // Stops the test on a mismatch, so expected is known to hold a value when it is dereferenced
    // below.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.name;
    if (parsed) {
      EXPECT_EQ(parsed->by_hash, *c.expected) << c.name;
    }
  }
}

TEST_F(UploadStateTest, LoadsEmptyFromMissingOrDamagedFilesAndLeavesThemAlone) {
  EXPECT_TRUE(load_uploaded_state().by_hash.empty());

  // The text is valid JSON, but its negative id breaks the reading rules. Loading then gives an
  // empty record and must not write that back, or the damaged file's content would be lost.
  const std::string damaged = R"({"by_hash": {"d": {"file_name": "x", "replay_id": -1}}})";
  write_file(state_path(), damaged);
  EXPECT_TRUE(load_uploaded_state().by_hash.empty());
  EXPECT_EQ(read_file(state_path()), damaged);
}

TEST_F(UploadStateTest, SavingRecreatesTheDirectoryAndReplacesTheFilePrivately) {
  UploadedState state;
  add_uploaded_entry(state, kDigestA, {"a.rec", 1, std::nullopt});
  // The first entry's file goes with the directory. The next save must therefore create the
  // directory again and write both entries from memory, not just the new one.
  std::filesystem::remove_all(dir());

  add_uploaded_entry(state, kDigestB, {"b.rec", 0, 4});
  EXPECT_EQ(read_file(state_path()), serialize_uploaded_state(state));
  EXPECT_EQ(load_uploaded_state().by_hash, state.by_hash);
#ifndef _WIN32  // Windows keeps files private through the profile folder's access list
  // Only the owner may read the file or enter the directory, even though both were just created
  // anew.
  EXPECT_EQ(testing::permissions_of(state_path()), 0600u);
  EXPECT_EQ(testing::permissions_of(dir()), 0700u);
#endif

  // A digest that is already present gets the new values; there is no second entry and the old one
  // is not kept.
  add_uploaded_entry(state, kDigestA, {"renamed.rec", 2, std::nullopt});
  EXPECT_EQ(load_uploaded_state().by_hash.at(kDigestA), (UploadedEntry{"renamed.rec", 2, std::nullopt}));
  // The directory must hold state.json alone, so no temporary file is left behind by the three
  // saves.
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(dir())) files.push_back(item.path().filename());
  EXPECT_EQ(files, std::vector<std::filesystem::path>{"state.json"});
}

TEST_F(UploadStateTest, ALargeRecordIsWrittenWholeInDigestOrder) {
  UploadedState state;
  for (int i = 0; i < 3000; ++i) {
    char digest[65];
    // 7919 and 3000 share no factor, so the 3000 digests all differ but come in scrambled order:
    // 0, 1919, 838 and so on. Sorted output therefore cannot come from the order of insertion. The
    // buffer has room for 64 digits and the final zero.
    std::snprintf(digest, sizeof digest, "%064x", (i * 7919) % 3000);
    state.by_hash[digest] = {"match " + std::to_string(i) + ".rec", static_cast<std::uint64_t>(i),
                             i % 2 == 0 ? std::nullopt : std::optional<std::uint64_t>(i)};
  }
  add_uploaded_entry(state, kDigestA, {"last.rec", 1, 2});
  const std::string text = read_file(state_path());
  EXPECT_EQ(text, serialize_uploaded_state(state));
  EXPECT_EQ(load_uploaded_state().by_hash, state.by_hash);
  std::string previous;
  std::size_t keys = 0;
  // A digest line is indented by four spaces and the members of an entry by six, so this pattern
  // finds digests only. It is six characters long, which is why the key starts at at + 6.
  // Comparing strictly with the previous key also rules out duplicates.
  for (auto at = text.find("\n    \""); at != std::string::npos; at = text.find("\n    \"", at + 1)) {
    const std::string key = text.substr(at + 6, 64);
    EXPECT_LT(previous, key);
    previous = key;
    ++keys;
  }
  EXPECT_EQ(keys, state.by_hash.size());
}

TEST_F(UploadStateTest, AFailedSaveIsLoggedAndTheEntryStaysInMemory) {
  // A non-empty directory where the file should be cannot be replaced by a rename.
  write_file(state_path() / "occupied", "x");
  UploadedState state;
  add_uploaded_entry(state, kDigestA, {"a.rec", 1, std::nullopt});

  // The entry is kept although nothing reached the disk, so this run still treats the content as
  // known.
  EXPECT_TRUE(state.by_hash.contains(kDigestA));
  EXPECT_TRUE(is_content_known(state, kDigestA));
  EXPECT_NE(read_file(dir() / "uploader.log").find("] failed to persist local state: "), std::string::npos);
  // The temporary file must be cleaned up when the rename fails, or each failed save could leave
  // one behind.
  for (const auto& item : std::filesystem::directory_iterator(dir())) {
    EXPECT_FALSE(item.path().filename().string().starts_with("state.json.tmp")) << item.path();
  }
}

// Pads the number in hex to the length of a digest, so digest_of(10) is 63 zeros and an a. The
// fixed width keeps the digests distinct and in numeric order.
std::string digest_of(int n) {
  char text[65];
  std::snprintf(text, sizeof text, "%064x", n);
  return text;
}

// The worker's record through a run: answers are appended to the journal, folded into
// state.json when asked or once the journal is a quarter of the record, and whatever was on the
// disk when the program was killed reads back whole.
TEST_F(UploadStateTest, TheJournalKeepsEveryAnswerUntilItIsFoldedIntoTheRecord) {
  UploadRecord record;
  record.load();
  record.add(kDigestA, {"a.rec", 1, std::nullopt});
  record.add(kDigestB, {"b \"x\".rec", 2, 3});
  ASSERT_TRUE(record.save(false).has_value());
  EXPECT_FALSE(std::filesystem::exists(state_path())) << "two answers do not rewrite the record";
  const auto journal = read_file(journal_path());
  // One line for each answer is what lets a reader drop a torn last line without losing those
  // before it.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2);
#ifndef _WIN32
  EXPECT_EQ(testing::permissions_of(journal_path()), 0600u);
#endif

  // Killed here, with a line cut short at the end: the next start reads both answers.
  std::filesystem::copy_file(journal_path(), dir() / "journal.kept");
  {
    // The added text has neither a closing brace nor a line end, as when a write stops midway.
    std::ofstream torn(journal_path(), std::ios::binary | std::ios::app);
    torn << "{\"digest\": \"" << std::string(64, 'c') << "\", \"file_na";
  }
  UploadRecord after_kill;
  after_kill.load();
  // Equal maps show both that the two whole lines were read and that the digest of the torn one
  // was not taken up.
  EXPECT_EQ(after_kill.state().by_hash, record.state().by_hash);
  EXPECT_TRUE(after_kill.has_journal());
  // Folding works without any new answer: what load found in the journal is enough. The journal
  // goes away only together with a state.json that holds its entries.
  ASSERT_TRUE(after_kill.save(true).has_value());
  EXPECT_FALSE(std::filesystem::exists(journal_path()));
  EXPECT_EQ(read_file(state_path()), serialize_uploaded_state(record.state()));

  // A kill between the new state.json and the journal's removal: the journal only repeats it.
  std::filesystem::rename(dir() / "journal.kept", journal_path());
  // The copy was made before the torn line was added, so it holds the two answers that state.json
  // now has as well. Entries are keyed by digest, so reading them again changes nothing.
  UploadRecord twice;
  twice.load();
  EXPECT_EQ(twice.state().by_hash, record.state().by_hash);
}

TEST_F(UploadStateTest, TheJournalIsFoldedOnceItIsAQuarterOfTheRecord) {
  UploadRecord record;
  record.load();
  for (int i = 0; i < 400; ++i) record.add(digest_of(i), {"old.rec", static_cast<std::uint64_t>(i), std::nullopt});
  // Starts the count from a state.json with 400 entries and no journal.
  ASSERT_TRUE(record.save(true).has_value());
  int folds = 0;
  for (int i = 400; i < 600; ++i) {
    record.add(digest_of(i), {"new.rec", static_cast<std::uint64_t>(i), std::nullopt});
    ASSERT_TRUE(record.save(false).has_value());
    // Each save here has something new to write, so a missing journal afterwards means that this
    // save folded it.
    if (!std::filesystem::exists(journal_path())) ++folds;
  }
  // 100 answers after 400 make a quarter of 500; the next fold needs 125 more, past the 600th.
  EXPECT_EQ(folds, 1);
  // The answers saved after the fold are still in the journal, so the full 600 appear only when
  // both files are read.
  UploadRecord loaded;
  loaded.load();
  EXPECT_EQ(loaded.state().by_hash.size(), 600u);
}

// A journal that cannot be written keeps what it could not take, and the next save writes it.
TEST_F(UploadStateTest, WhatASaveCouldNotWriteIsWrittenByTheNext) {
  // A directory in the journal's place cannot be opened for appending, so the save below has to
  // fail.
  std::filesystem::create_directories(journal_path() / "x");
  UploadRecord record;
  record.load();
  record.add(kDigestA, {"a.rec", 1, std::nullopt});
  EXPECT_FALSE(record.save(false).has_value());
  EXPECT_FALSE(record.saved());
  record.load();  // the cycle starts again: what is unsaved is not forgotten
  EXPECT_TRUE(record.knows(kDigestA));
  std::filesystem::remove_all(journal_path());
  // The save that follows is asked to write only after B was added, yet A has to reach the disk
  // too; the fresh record at the end proves it for both.
  record.add(kDigestB, {"b.rec", 2, std::nullopt});
  ASSERT_TRUE(record.save(false).has_value());
  EXPECT_TRUE(record.saved());
  UploadRecord loaded;
  loaded.load();
  EXPECT_TRUE(loaded.knows(kDigestA));
  EXPECT_TRUE(loaded.knows(kDigestB));
}

#ifndef _WIN32
// A full disk, as a file size limit makes one: the save fails with the system's reason, and the
// log's line is whole, never glued to the next.
TEST_F(UploadStateTest, AFullDiskIsReportedAsSuchAndLeavesNoTornLogLine) {
  struct rlimit_guard {
    rlimit saved{};
    rlimit_guard() {
      // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
      // ignored, the write fails with an error instead, as it would on a full disk.
      std::signal(SIGXFSZ, SIG_IGN);
      getrlimit(RLIMIT_FSIZE, &saved);
    }
    // Restores the limit also when an ASSERT leaves the test early; otherwise later tests could
    // not write their files.
    ~rlimit_guard() { setrlimit(RLIMIT_FSIZE, &saved); }
  } guard;
  std::filesystem::create_directories(dir());
  log_line("before");
  const auto log_size = std::filesystem::file_size(dir() / "uploader.log");
  // Copying the saved limits keeps the hard limit as it was. Lowering that one could not be undone
  // without privileges.
  rlimit small = guard.saved;
  // Leaves room for 40 more bytes, while the next line needs more than 100, so the write stops
  // partway through.
  small.rlim_cur = log_size + 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  log_line(std::string(100, 'x'));  // only its beginning fits
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &guard.saved), 0);
  log_line("after");
  const auto log = read_file(dir() / "uploader.log");
  EXPECT_TRUE(log.ends_with("] after\n")) << log;
  // Each line has one opening bracket, so equal counts mean that no two lines were run together.
  EXPECT_EQ(std::count(log.begin(), log.end(), '['), std::count(log.begin(), log.end(), '\n'))
      << "a torn line glued to the next: " << log;
  // Neither "before" nor "after" contains an x, so finding none shows that the part that did fit
  // was taken out again.
  EXPECT_EQ(log.find("x"), std::string::npos) << log;
  UploadedState state;
  for (int i = 0; i < 200; ++i) state.by_hash[digest_of(i)] = {"match.rec", 1, std::nullopt};
  // A save that runs out of room says why in the system's words.
  std::filesystem::remove_all(dir() / "uploader.log");
  // The limit holds for each file separately. The digests of 200 entries alone take 12800
  // characters, far over 1000 bytes, while the log starts empty and has room for its one line
  // about the failure.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_FALSE(save_uploaded_state(state));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &guard.saved), 0);
  EXPECT_NE(read_file(dir() / "uploader.log").find("] failed to persist local state: File too large\n"),
            std::string::npos)
      << read_file(dir() / "uploader.log");
}
#endif

TEST_F(UploadStateTest, KnownContentComesFromTheRecordOrTheDownloadedList) {
  UploadedState state;
  state.by_hash[kDigestA] = {"a.rec", 1, std::nullopt};
  EXPECT_TRUE(is_content_known(state, kDigestA));
  EXPECT_FALSE(is_content_known(state, kDigestB));  // no downloaded.txt at all

  const std::string c(64, 'c'), d(64, 'd'), e(64, 'e'), f(64, 'f');
  // Covers the ways a line can end or be padded: spaces before CRLF, a leading tab, a bare line
  // feed, and no line end after the last digest. The line for e lacks one character, so it must
  // not count as that digest.
  write_file(downloaded_list_path(), kDigestB + "  \r\n\t" + c + "\n" + d + "\r\n" + e.substr(1) + "\n" + f);
  // An empty state is passed, so a match can only come from the list.
  for (const auto& digest : {kDigestB, c, d, f}) EXPECT_TRUE(is_content_known({}, digest)) << digest;
  EXPECT_FALSE(is_content_known({}, e));
  // A piece of a line is no match, and neither is a digest with the spaces that follow it in the
  // file: the whole trimmed line is compared with the digest exactly as given.
  EXPECT_FALSE(is_content_known({}, e.substr(1, 10)));
  EXPECT_FALSE(is_content_known({}, kDigestB + "  "));
}

TEST_F(UploadStateTest, TheDownloadedListIsReadAgainOnceItChanges) {
  const std::string c(64, 'c');
  write_file(downloaded_list_path(), kDigestA + "\n");
  // This first check reads the list, so the checks that follow would show an outdated copy kept in
  // memory.
  EXPECT_TRUE(is_content_known({}, kDigestA));
  EXPECT_FALSE(is_content_known({}, kDigestB));

  // Appended right after the first check, within the same second.
  append_downloaded(kDigestB + "\n");
  EXPECT_TRUE(is_content_known({}, kDigestB));

  // Same length, new content, at once: the time stamp alone may not tell.
  write_file(downloaded_list_path(), c + "\n" + kDigestB + "\n");
  EXPECT_TRUE(is_content_known({}, c));
  EXPECT_FALSE(is_content_known({}, kDigestA));

  // An old file grows.
  const auto old = std::filesystem::last_write_time(downloaded_list_path()) - std::chrono::hours(1);
  std::filesystem::last_write_time(downloaded_list_path(), old);
  EXPECT_TRUE(is_content_known({}, c));
  append_downloaded(kDigestA + "\n");
  std::filesystem::last_write_time(downloaded_list_path(), old);
  EXPECT_TRUE(is_content_known({}, kDigestA));

  std::filesystem::remove(downloaded_list_path());
  // Once the file is gone its digests are no longer known, even though they were read a moment
  // ago.
  EXPECT_FALSE(is_content_known({}, kDigestA));

  // Another data directory has its own list.
  TempDir other;
  ScopedDataDir moved(other.path());
  write_file(downloaded_list_path(), c + "\n");
  std::filesystem::last_write_time(downloaded_list_path(), old);
  // kDigestB stood in the first directory's list and must not carry over to this one, which holds
  // only c.
  EXPECT_FALSE(is_content_known({}, kDigestB));
}

TEST_F(UploadStateTest, HashesTheWholeContent) {
  struct Case {
    const char* name;
    std::string content;
    std::string digest;
  };
  // The sizes aim at the edges of reading in blocks of 65536 bytes: nothing at all, less than one
  // block, three blocks and 3392 bytes more, and exactly one block, after which the next read
  // finds nothing. The zero bytes also show that content is not treated as text that ends at a
  // zero.
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"several blocks", std::string(200'000, 'a'),
       "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be"},
      {"exactly one block", std::string(65'536, '\0'),
       "de2f256064a0af797747c2b97505dc0b9f3df0de4f489eac731c23ae9ca9cc31"},
  };
  for (const auto& c : cases) {
    // The same path is written anew for each case, so a digest remembered by file name would fail
    // from the second case on.
    write_file(tmp / "replay.rec", c.content);
    const auto digest = hash_file(tmp / "replay.rec");
    ASSERT_TRUE(digest.has_value()) << c.name << ": " << digest.error();
    EXPECT_EQ(*digest, c.digest) << c.name;
  }
}

TEST_F(UploadStateTest, HashingReportsTheSystemError) {
  const auto missing = hash_file(tmp / "missing.rec");
  ASSERT_FALSE(missing.has_value());
  // The expected text is taken from the standard library, so the test does not depend on how a
  // platform words the error.
  EXPECT_EQ(missing.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());

  // A folder exists but has no content to hash. Only some reason is required, since its wording is
  // left open here.
  const auto folder = hash_file(tmp.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_FALSE(folder.error().empty());
}

}  // namespace
}  // namespace tallyhawk::upload
