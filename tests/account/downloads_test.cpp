// Replay downloads into the replay folder, against the development site.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "account/downloads.h"
#include "account/site_fixture.h"
#include "shell/identity.h"
#include "upload/state.h"

namespace tallyhawk::account {
namespace {

using testing::json;
using testing::read_file;
using testing::write_file;

// Characters a file name cannot hold become one "_" each, as in "a/b:c?.rec" to "a_b_c_.rec", and
// ".rec" is added where it is absent. Dots at the start go: "../../etc/passwd" turns into
// ".._.._etc_passwd" and then "_.._etc_passwd.rec". A name that is refused as a whole, or has
// nothing left, gives way to the default, built from the id 7.
TEST(DownloadFileName, HeaderValuesBecomePlainNamesInsideTheFolder) {
  struct Case {
    std::optional<std::string> header;
    std::string name;
  };
  // The length limit counts bytes: 245 for the stem, 4 for ".rec" and 6 for " (999)" make 255.
  // With 244 letters before a two-byte "é", the cut would fall inside that character, so it is
  // dropped and 244 remain. In the last case the cut leaves a space at the end, which is trimmed
  // afterwards, again leaving 244.
  const Case cases[] = {
      {std::nullopt, "tallyhawk_7.rec"},
      {"attachment", "tallyhawk_7.rec"},
      {"attachment; filename*=UTF-8''It%27s%20a%20game.rec", "It's a game.rec"},
      {"attachment;filename*=utf-8''caf%C3%A9.rec", "caf\xC3\xA9.rec"},
      {"attachment; filename=\"a/b:c?.rec\"", "a_b_c_.rec"},
      {"attachment; filename=\"replay\"",
       "replay"
       ".rec"},
      {"attachment; filename=\"GAME.REC\"", "GAME.REC"},
      {"attachment; filename=\"...\"", "tallyhawk_7.rec"},
      {"attachment; filename=\" . \"", "tallyhawk_7.rec"},
      {"attachment; filename=\"x.rec\"; filename*=UTF-8''y.rec", "y.rec"},
      {"attachment; filename*=UTF-8''50%zz%4", "50%zz%4.rec"},
      {"attachment; filename*=UTF-8''..%2F..%2Fetc%2Fpasswd", "_.._etc_passwd.rec"},
      {"attachment; filename*=UTF-8''..", "tallyhawk_7.rec"},
      {"attachment; filename*=UTF-8''%C2%85bell%07%7F.rec", "_bell__.rec"},
      {"attachment; filename*=UTF-8''%FF.rec", "\xEF\xBF\xBD.rec"},
      {"attachment; filename=\"<>|*\\\"", "_____.rec"},
      // The name of the match being recorded, and names that show reordered.
      {"attachment; filename=\"temp.rec\"", "tallyhawk_7.rec"},
      {"attachment; filename=\"TEMP\"", "tallyhawk_7.rec"},
      {"attachment; filename*=UTF-8''%20Temp.Rec.", "tallyhawk_7.rec"},
      {"attachment; filename*=UTF-8''evil%E2%80%AEcer.exe", "tallyhawk_7.rec"},
      {"attachment; filename*=UTF-8''a%E2%81%A6b", "tallyhawk_7.rec"},
      {"attachment; filename*=UTF-8''a%E2%80%8Fb", "tallyhawk_7.rec"},
      {"attachment; filename*=UTF-8''a%D8%9Cb", "tallyhawk_7.rec"},
      {"attachment; filename*=UTF-8''temp%20(2).rec", "temp (2).rec"},
      // Names Windows takes for devices, on every system; names that only begin like one stay.
      {"attachment; filename=\"NUL.rec\"", "tallyhawk_7.rec"},
      {"attachment; filename=\"con .tar\"", "tallyhawk_7.rec"},
      {"attachment; filename=\"Lpt9\"", "tallyhawk_7.rec"},
      {"attachment; filename*=UTF-8''COM%C2%B9.rec", "tallyhawk_7.rec"},
      {"attachment; filename=\"CONOUT$.rec\"", "tallyhawk_7.rec"},
      {"attachment; filename=\"nullify.rec\"", "nullify.rec"},
      {"attachment; filename=\"COM10.rec\"", "COM10.rec"},
      {"attachment; filename=\"aux (2).rec\"", "aux (2).rec"},
      // Not a header line a server may send: left for the default name.
      {"attachment; filename=\"caf\xC3\xA9.rec\"", "tallyhawk_7.rec"},
      // Too long for a file system: cut at a whole character, with room for " (999)".
      {"attachment; filename*=UTF-8''" + std::string(244, 'a') + "%C3%A9%C3%A9.rec", std::string(244, 'a') + ".rec"},
      {"attachment; filename=\"" + std::string(300, 'b') + "\"", std::string(245, 'b') + ".rec"},
      {"attachment; filename=\"" + std::string(244, 'c') + " ....rec\"", std::string(244, 'c') + ".rec"},
  };
  for (const auto& c : cases) {
    // The view points into the string held by the case, which outlives the call. A case without a
    // header passes nullopt, which is not the same as an empty header.
    const auto header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    EXPECT_EQ(download_file_name(header, 7), c.name) << c.header.value_or("(no header)");
  }
}

class DownloadTest : public testing::SiteFixture {
 protected:
  // The answer is bound to replay 42, so tests that use it must download that id. It serves the
  // given number of requests, and answers scripted one after another are used in that order.
  void answer_with(const std::string& bytes, const std::string& disposition, int times = 1) {
    json answer{
        {"status", 200}, {"body", bytes}, {"contentType", "application/octet-stream"}, {"times", times}};
    // An empty disposition leaves the header out altogether instead of sending an empty one.
    if (!disposition.empty()) answer["headers"] = json{{"Content-Disposition", disposition}};
    script("/replays/42/download", answer);
  }
  // A list that does not exist reads as empty, so comparing with "" means that nothing was
  // recorded, whether or not the file is there.
  std::string downloaded_list() const {
    std::error_code ec;
    return std::filesystem::exists(upload::downloaded_list_path(), ec)
               ? read_file(upload::downloaded_list_path())
               : std::string();
  }
};

TEST_F(DownloadTest, SiteReplayLandsInTheFolderWithItsDigestRecordedFirst) {
  const auto list = get("/api/app/replays?page=1", true);
  ASSERT_EQ(list.status, 200);
  const auto id = json::parse(list.body)["items"][0]["id"].get<std::uint64_t>();

  auto result = download_replay(id);
  ASSERT_TRUE(result) << result.error();
  // The result is a bare file name, to be looked up in the replay folder.
  const auto bytes = read_file(playback() / *result);
  EXPECT_FALSE(bytes.empty());

  const auto entries = journal("/replays/" + std::to_string(id) + "/download");
  ASSERT_EQ(entries.size(), 1u);
  // The request for the file carries the saved token, just like the program's other calls on
  // behalf of the account.
  EXPECT_EQ(entries[0]["headers"]["authorization"], std::string("Bearer ") + testing::kLinkedToken);
  EXPECT_EQ(entries[0]["headers"]["user-agent"], "TallyhawkUploader/" + std::string(kVersion) + " (site)");

  const auto save = playback() / *result;
  auto digest = upload::hash_file(save);
  ASSERT_TRUE(digest);
  // The list holds one digest per line, each ended by a line break, and the digest is that of the
  // bytes as saved.
  EXPECT_EQ(downloaded_list(), *digest + "\n");
  EXPECT_NE(log().find("] downloaded replay " + std::to_string(id) + " into PLAYBACK as " + *result + "\n"),
            std::string::npos);
  EXPECT_EQ(download_answer(result).status, 200);
  EXPECT_EQ(json::parse(download_answer(result).body), json({{"name", *result}}));
}

// A digest line cut short by a crash: the next digest must not be glued onto it, and the
// replay folder holds no half-written file or leftover under another name.
TEST_F(DownloadTest, ADigestAfterATornLineIsRecordedOnItsOwnLine) {
  // A whole digest is 64 characters, so 40 of them without a line break look like a write that
  // stopped halfway.
  const std::string torn(40, 'a');
  write_file(upload::downloaded_list_path(), std::string(64, 'b') + "\n" + torn);
  const auto list = get("/api/app/replays?page=1", true);
  ASSERT_EQ(list.status, 200);
  auto result = download_replay(json::parse(list.body)["items"][0]["id"].get<std::uint64_t>());
  ASSERT_TRUE(result) << result.error();
  const auto digest = upload::hash_file(playback() / *result);
  ASSERT_TRUE(digest);
  // The torn line stays as it is and only gets its missing line break, so the new digest can be
  // read as a line of its own.
  EXPECT_EQ(downloaded_list(), std::string(64, 'b') + "\n" + torn + "\n" + *digest + "\n");
  EXPECT_TRUE(upload::is_content_known({}, *digest));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(playback())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{*result});
}

// Numbering starts at (2) and takes the first free name. The first answer is served twice:
// match.rec is taken, which gives (2), and then (2) is taken as well, which gives (3).
TEST_F(DownloadTest, TakenNamesGetNumberedVariantsAndNothingIsOverwritten) {
  write_file(playback() / "match.rec", "mine");
  answer_with("first", "attachment; filename=\"match.rec\"", 2);
  answer_with("n/a", "attachment; filename*=UTF-8''MATCH");

  EXPECT_EQ(download_replay(42), "match (2).rec");
  EXPECT_EQ(download_replay(42), "match (3).rec");
  // Another case is another name only where the folder tells case apart (not on Windows).
  const bool folds_case = std::filesystem::exists(playback() / "MATCH.rec");
  EXPECT_EQ(download_replay(42), folds_case ? "MATCH (4).rec" : "MATCH.rec");
  EXPECT_EQ(read_file(playback() / "match.rec"), "mine");
  EXPECT_EQ(read_file(playback() / "match (2).rec"), "first");
  EXPECT_EQ(read_file(playback() / "match (3).rec"), "first");
}

TEST_F(DownloadTest, EveryVariantTakenFailsWithoutTouchingAFile) {
  write_file(playback() / "m.rec", "0");
  // Together with m.rec this takes all 999 names: the plain one and the numbers 2 to 999.
  for (int n = 2; n <= 999; ++n) write_file(playback() / ("m (" + std::to_string(n) + ").rec"), "0");
  answer_with("new", "attachment; filename=m.rec");

  auto result = download_replay(42);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "every name from m.rec to m (999).rec is taken in the replay folder");
  EXPECT_EQ(read_file(playback() / "m.rec"), "0");
  EXPECT_EQ(read_file(playback() / "m (999).rec"), "0");
  // The search ends at 999, the largest number the length limit for names leaves room for.
  EXPECT_FALSE(std::filesystem::exists(playback() / "m (1000).rec"));
}

TEST_F(DownloadTest, RacingDownloadsOfOneNameEachGetTheirOwnFile) {
  constexpr int kRacers = 6;
  answer_with("same", "attachment; filename=race.rec", kRacers);
  // Sized beforehand, so each thread writes only its own element and no lock is needed. The
  // results are read after all threads are joined.
  std::vector<std::expected<std::string, std::string>> results(kRacers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRacers; ++i) threads.emplace_back([&, i] { results[i] = download_replay(42); });
  for (auto& t : threads) t.join();

  std::set<std::string> names;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error();
    names.insert(*r);
  }
  // Six different names mean that no two downloads claimed the same file. With numbering from (2),
  // six files are race.rec and (2) to (6), so (6) must be among them.
  EXPECT_EQ(names.size(), static_cast<size_t>(kRacers));
  EXPECT_TRUE(names.contains("race.rec"));
  EXPECT_TRUE(names.contains("race (6).rec"));
}

TEST_F(DownloadTest, RefusalsAndMissingFolderWriteNothing) {
  struct Case {
    std::optional<int> status;  // none: the replay folder is missing
    std::string error;
  };
  // The case without a folder comes last, because it removes the folder for good and the cases
  // before it need it.
  const Case cases[] = {{429, "limit"}, {404, "HTTP 404"}, {500, "HTTP 500"}, {std::nullopt, "folder"}};
  for (const auto& c : cases) {
    if (c.status) {
      script("/replays/42/download", {{"status", *c.status}, {"body", R"({"message":"no"})"}});
    } else {
      std::filesystem::remove_all(playback());
    }
    const auto before = journal("/replays/42/download").size();
    auto result = download_replay(42);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // A missing folder is noticed before the site is asked, so that case adds no request, while
    // each refusal adds exactly one.
    EXPECT_EQ(journal("/replays/42/download").size(), before + (c.status ? 1 : 0)) << c.error;
    const auto answer = download_answer(result);
    // Every failure is answered with 409, whatever status the site gave; the cause is only in the
    // message.
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(json::parse(answer.body), json({{"message", c.error}}));
  }
  EXPECT_EQ(downloaded_list(), "");
  // The download must not create the missing folder by itself.
  EXPECT_FALSE(std::filesystem::exists(playback()));
}

// Both answers lead to the default name for id 42, the first through a header with raw non-ASCII
// bytes and the second through having no header, so the second file gets a number.
TEST_F(DownloadTest, UnusableHeaderFallsBackToTheDefaultName) {
  answer_with("bytes", "attachment; filename=\"caf\xC3\xA9.rec\"");
  answer_with("bytes2", "");
  EXPECT_EQ(download_replay(42), "tallyhawk_42.rec");
  EXPECT_EQ(download_replay(42), "tallyhawk_42 (2).rec");
}

// "…/PLAYBACK/" is the folder "…/PLAYBACK": the download lands in it, and nothing is recorded
// for a file that could not be written.
TEST_F(DownloadTest, AFolderSettingWithATrailingSlashIsTheSameFolder) {
  // To std::filesystem, a path with a trailing slash differs from the same path without it and has
  // an empty file name, so comparing a file's parent folder with the setting as written would
  // fail.
  ASSERT_TRUE(Config::update([&](Config& c) { c.playback_dir = playback().string() + "/"; }));
  answer_with("slash", "attachment; filename=\"kept.rec\"");
  auto result = download_replay(42);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "kept.rec");
  EXPECT_EQ(read_file(playback() / "kept.rec"), "slash");
  // The list holds this one digest and nothing else, so the download was recorded once, for the
  // file that was really written.
  EXPECT_EQ(downloaded_list(), *upload::hash_file(playback() / "kept.rec") + "\n");
}

}  // namespace
}  // namespace tallyhawk::account
