#include <chrono>

#include "test_support.hpp"
#include "util.hpp"

namespace devsite::testing {
namespace {

class UploadTest : public SiteTest {};

TEST_F(UploadTest, NewContentThenTheSameContentAgainFromAnotherAccount) {
  std::string content = replay_content(5000, 1);
  auto first = upload(kToken, content);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  json a = parse(first);
  EXPECT_GT(a["replayId"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(a["matchId"].is_number_unsigned());
  EXPECT_EQ(a["alreadyExisted"], false);

  // A second account of the same player pool: the site already holds the content.
  control("tokens", {{"account", "linked"}, {"token", "second-linked"}});
  auto again = upload("second-linked", content, "renamed.rec");
  ASSERT_TRUE(again);
  json b = parse(again);
  EXPECT_EQ(b["replayId"], a["replayId"]);
  EXPECT_EQ(b["matchId"], a["matchId"]);
  EXPECT_EQ(b["alreadyExisted"], true);

  // Different content is a different replay.
  json c = parse(upload(kToken, replay_content(5000, 2)));
  EXPECT_NE(c["replayId"], a["replayId"]);
  EXPECT_EQ(c["alreadyExisted"], false);
}

TEST_F(UploadTest, ContentBelowTheThresholdIsAcceptedButNotKept) {
  control("limits", {{"shortReplayBytes", 2000}});
  struct Case {
    std::size_t size;
    bool kept;
  } cases[] = {{0, false}, {1999, false}, {2000, true}};
  unsigned seed = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto res = upload(kToken, replay_content(c.size, seed++));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    json body = parse(res);
    // Every member is present even when the replay is not kept: the uploader
    // treats a missing replayId or alreadyExisted as a broken answer.
    ASSERT_TRUE(body.contains("replayId") && body.contains("matchId") && body.contains("alreadyExisted"));
    EXPECT_EQ(body["replayId"].get<std::uint64_t>() > 0, c.kept);
    EXPECT_EQ(body["matchId"].is_null(), !c.kept);
    EXPECT_EQ(body["alreadyExisted"], false);
  }
  // Uploading short content again still is "not kept", never "already existed".
  json again = parse(upload(kToken, replay_content(1999, 11)));
  EXPECT_EQ(again["replayId"], 0);
  EXPECT_EQ(again["alreadyExisted"], false);
}

TEST_F(UploadTest, RefusalsCarryTheStatusAndAMessage) {
  struct Case {
    const char* name;
    std::string token;
    int status;
  } cases[] = {
      {"unknown token", "not-a-token", 401},
      {"empty bearer", "", 401},
      {"account without profile", kUnlinkedToken, 409},
      {"account never seen on the site", kNotOnSiteToken, 409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = upload(c.token, replay_content(3000, 3));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    json body = parse(res);
    ASSERT_TRUE(body.is_object());
    EXPECT_TRUE(body["message"].is_string());
    auto status = get("/api/replays/status", c.token);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, c.status) << "status check";
  }
  // A refused upload leaves nothing behind: the same content is new afterwards.
  EXPECT_EQ(parse(upload(kToken, replay_content(3000, 3)))["alreadyExisted"], false);
}

TEST_F(UploadTest, HourlyAllowanceAnswers429WithRetryAfter) {
  control("limits", {{"uploadsPerHour", 2}});
  EXPECT_EQ(upload(kToken, replay_content(3000, 20))->status, 200);
  EXPECT_EQ(upload(kToken, replay_content(100, 21))->status, 200);  // not kept still counts
  auto limited = upload(kToken, replay_content(3000, 22));
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  ASSERT_TRUE(limited->has_header("Retry-After"));
  int seconds = std::stoi(limited->get_header_value("Retry-After"));
  EXPECT_GE(seconds, 3590);
  EXPECT_LE(seconds, 3600);
  EXPECT_TRUE(parse(limited)["message"].is_string());

  // The allowance is per account, and the status check is not limited.
  control("tokens", {{"account", "unlinked"}, {"token", "other-unlinked"}});
  control("accounts/link", {{"account", "unlinked"}});
  EXPECT_EQ(upload("other-unlinked", replay_content(3000, 23))->status, 200);
  EXPECT_EQ(get("/api/replays/status", kToken)->status, 200);

  control("limits", {{"resetCounters", true}});
  EXPECT_EQ(upload(kToken, replay_content(3000, 22))->status, 200);
}

TEST_F(UploadTest, MissingFilePartIsABadRequest) {
  httplib::Headers headers{{"Authorization", std::string("Bearer ") + kToken}};
  httplib::MultipartFormDataItems items{{"other", "x", "x.rec", "application/octet-stream"}};
  auto res = client().Post("/api/replays", headers, items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

TEST_F(UploadTest, LargeUploadIsDigestedAcrossChunks) {
  // Bigger than what the site keeps in memory, sent in uneven pieces.
  const std::size_t size = 40u << 20;
  std::string content = replay_content(size, 7);
  std::string boundary = "devsite-test-boundary-7f3a";
  std::string head = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.rec\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  std::string tail = "\r\n--" + boundary + "--\r\n";
  std::string body = head + content + tail;
  httplib::Headers headers{{"Authorization", std::string("Bearer ") + kToken}};
  auto res = client().Post(
      "/api/replays", headers, body.size(),
      [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        sink.write(body.data() + offset, std::min<std::size_t>(length, 77777));
        return true;
      },
      "multipart/form-data; boundary=" + boundary);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  json parts = journal("/api/replays").back()["parts"];
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]["size"], size);
  EXPECT_EQ(parts[0]["sha256"], sha256_hex(content));
  EXPECT_EQ(parts[0]["filename"], "big.rec");
}

TEST_F(UploadTest, UploadedReplayDownloadsWithItsBytesAndName) {
  std::string content = replay_content(4096, 30);
  json up = parse(upload(kToken, content, "Мой матч.rec"));
  std::string path = "/replays/" + std::to_string(up["replayId"].get<std::uint64_t>()) + "/download";
  auto res = get(path, kToken);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->body, content);
  std::string disposition = res->get_header_value("Content-Disposition");
  // The test client percent-decodes header values, so the encoded name reads as plain text here.
  EXPECT_NE(disposition.find("filename*=UTF-8''Мой матч.rec"), std::string::npos) << disposition;
  EXPECT_NE(disposition.find("filename=\""), std::string::npos) << disposition;

  EXPECT_EQ(get("/replays/999999999/download", kToken)->status, 404);
  EXPECT_EQ(get(path, "bad-token")->status, 401);
}

TEST_F(UploadTest, DailyDownloadAllowanceAnswers429) {
  control("limits", {{"downloadsPerDay", 2}});
  EXPECT_EQ(get("/replays/1000/download", kToken)->status, 200);
  EXPECT_EQ(get("/replays/1001/download", kToken)->status, 200);
  auto limited = get("/replays/1002/download", kToken);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_TRUE(limited->has_header("Retry-After"));
}

}  // namespace
}  // namespace devsite::testing
