/*
 * Tests the control interface that steers the site during a test: scripted answers, the request
 * journal, tokens and accounts, reset, and the served update files. The usual pattern is to change
 * something through control(), send ordinary requests as a client, then compare the answers and
 * the journal entries with what was set up. Further tests cover malformed control requests, who
 * may use the interface, and the signature over the served build.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <filesystem>

#include "test_support.hpp"
#include "util.hpp"

namespace devsite::testing {
namespace {

class ControlTest : public SiteTest {};

TEST_F(ControlTest, ScriptedAnswersComeInOrderThenTheSiteAnswersAgain) {
  // The answers form a queue and each matching request takes the next one. The three entries show
  // the body forms: plain text with its own type, an object sent as JSON, and an empty body with
  // an extra header.
  control("script", {{"path", "/api/replays/status"},
                     {"answers",
                      {{{"status", 503}, {"body", "<html>restarting</html>"}, {"contentType", "text/html"}},
                       {{"status", 429}, {"retryAfter", 120}, {"body", {{"message", "slow down"}}}},
                       {{"status", 200}, {"headers", {{"X-Extra", "1"}}}, {"body", ""}}}}});
  auto a = get("/api/replays/status", kToken);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
  EXPECT_EQ(a->body, "<html>restarting</html>");
  EXPECT_EQ(a->get_header_value("Content-Type"), "text/html");

  auto b = get("/api/replays/status", kToken);
  EXPECT_EQ(b->status, 429);
  EXPECT_EQ(b->get_header_value("Retry-After"), "120");
  EXPECT_EQ(parse(b)["message"], "slow down");

  auto c = get("/api/replays/status", "not-a-token");  // scripted: the token is not looked at
  EXPECT_EQ(c->status, 200);
  EXPECT_EQ(c->get_header_value("X-Extra"), "1");

  // The queue is empty after three requests, so the fourth reaches the site itself, which does
  // look at the token and refuses it.
  EXPECT_EQ(get("/api/replays/status", "not-a-token")->status, 401);
  json entries = journal("/api/replays/status");
  // Scripted and ordinary answers share one journal, in order of arrival: entries 0 to 2 are
  // scripted and entry 3 is the site's own 401.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0]["scripted"], true);
  EXPECT_EQ(entries[3]["scripted"], false);
  EXPECT_EQ(entries[1]["status"], 429);
}

TEST_F(ControlTest, ScriptsMatchMethodAndRepeatWithTimes) {
  // With times set to 2, two uploads get 500 and the third reaches the site, so the same content
  // is stored only on the last try.
  control("script", {{"path", "/api/replays"}, {"method", "POST"}, {"status", 500}, {"times", 2}});
  control("script", {{"path", "/api/app/home"}, {"method", "POST"}, {"status", 418}});
  // A GET to a path scripted for POST only is not affected.
  EXPECT_EQ(get("/api/app/home?lang=en", kToken)->status, 200);
  EXPECT_EQ(upload(kToken, replay_content(3000, 1))->status, 500);
  EXPECT_EQ(upload(kToken, replay_content(3000, 1))->status, 500);
  EXPECT_EQ(upload(kToken, replay_content(3000, 1))->status, 200);
  // A scripted answer to an upload still records the arriving parts.
  json entries = journal("/api/replays");
  ASSERT_EQ(entries.size(), 3u);
  // The digest is computed here from the same generated content, which shows that the upload was
  // read in full although the answer was already decided.
  EXPECT_EQ(entries[0]["parts"][0]["sha256"], sha256_hex(replay_content(3000, 1)));
}

TEST_F(ControlTest, DelayHoldsTheAnswerAndPassesThroughWithoutStatus) {
  // Without a status the script only delays. The answer still comes from the site, so the token is
  // checked as usual.
  control("script", {{"path", "/api/mobile/auth/me"}, {"delayMs", 400}});
  // The steady clock doesn't jump when the system time is adjusted, which could otherwise make the
  // wait look shorter or longer than it was.
  auto started = std::chrono::steady_clock::now();
  auto res = get("/api/mobile/auth/me", kToken);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);  // the site's own answer, late
  EXPECT_TRUE(parse(res)["linkedPlayerHash"].is_string());
  // Only a lower bound is checked, because a busy machine may take longer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(400));
}

TEST_F(ControlTest, CloseDropsTheConnectionWithoutAnAnswer) {
  control("script", {{"path", "/api/replays"}, {"close", true}});
  auto dropped = upload(kToken, replay_content(3000, 5));
  // A dropped connection gives an empty result. The streamed status is evaluated only when the
  // check fails, that is, when an answer did arrive, so reading it there doesn't touch an empty
  // result.
  EXPECT_FALSE(dropped) << "got status " << dropped->status;
  auto next = upload(kToken, replay_content(3000, 5));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(parse(next)["alreadyExisted"], false);  // the dropped one stored nothing
  json entries = journal("/api/replays");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["closed"], true);
  // No status line went out, so the journal holds 0 along with the closed flag.
  EXPECT_EQ(entries[0]["status"], 0);
}

TEST_F(ControlTest, BodyBytesStreamsAnAnswerOfThatSizeAndJournalsHowMuchWentOut) {
  // The second size is 2^40 = 1,099,511,627,776 bytes. The shift is done on a 64-bit value because
  // it would overflow a 32-bit int.
  control("script", {{"path", "/api/app/home"},
                     {"answers",
                      {{{"status", 200}, {"bodyBytes", 3'000'000}, {"contentType", "text/plain"}},
                       {{"status", 502}, {"bodyBytes", std::uint64_t{1} << 40}}}}});
  auto whole = get("/api/app/home");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "text/plain");
  EXPECT_EQ(whole->body.size(), 3'000'000u);
  // Streamed filler consists of the letter x only, so finding no other character checks the
  // content of all three million bytes.
  EXPECT_EQ(whole->body.find_first_not_of('x'), std::string::npos);

  // A terabyte is never made: a reader that stops ends the answer where it stopped.
  std::size_t got = 0;
  auto c = client();
  // Returning false from the receiver makes the library cancel the transfer. That happens at the
  // first chunk that brings the total to 1 MiB (1,048,576 bytes) or more.
  auto cut = c.Get("/api/app/home", [&](const char*, std::size_t n) {
    got += n;
    return got < (1u << 20);
  });
  // A cancelled transfer counts as an error for the client, although the server had already sent
  // status 502, as the journal shows below.
  EXPECT_FALSE(cut);
  json entries;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The client can be done before the server notices that the reader is gone and records the byte
  // count. The loop therefore asks every 20 ms until sentBytes appears or 20 seconds have passed.
  do {
    entries = journal("/api/app/home");
    if (entries.size() == 2 && entries[1].contains("sentBytes")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["sentBytes"], 3'000'000);
  EXPECT_EQ(entries[1]["status"], 502);
  ASSERT_TRUE(entries[1].contains("sentBytes"));
  // The server must have sent at least what the client counted. It may have sent more, because
  // data sits in socket buffers, so the upper bound is a generous 64 MiB, still tiny next to the
  // requested terabyte.
  EXPECT_GE(entries[1]["sentBytes"].get<std::uint64_t>(), std::uint64_t{1} << 20);
  EXPECT_LT(entries[1]["sentBytes"].get<std::uint64_t>(), std::uint64_t{64} << 20);
}

TEST_F(ControlTest, JournalKeepsWhatArrived) {
  // Clearing returns the sequence number the next request will get; passing it as "since" later
  // limits the journal to this test's requests.
  std::uint64_t since = control("journal/clear")["next"];
  // Taken before the first request, so it is a lower bound for that request's arrival time.
  auto before_ms = unix_ms_now();
  httplib::Headers headers{{"Authorization", std::string("Bearer ") + kToken},
                           {"User-Agent", "TallyhawkUploader/0.3.13 (site)"}};
  // The encoded parts check the decoding: %C3%A9 is the UTF-8 form of é, a plus sign in the form
  // means a space, and %0A is a line break.
  auto res = client().Post("/api/app/report?x=1&y=%C3%A9", headers,
                           "message=hi+there&version=0.3.13&log=a%0Ab", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  std::string content = replay_content(2048, 9);
  upload(kToken, content, "temp.rec");

  json entries = journal("", since);
  ASSERT_EQ(entries.size(), 2u);
  const json& report = entries[0];
  EXPECT_EQ(report["method"], "POST");
  EXPECT_EQ(report["path"], "/api/app/report");
  EXPECT_EQ(report["query"], json::parse(R"([{"name":"x","value":"1"},{"name":"y","value":"é"}])"));
  // Field order is kept: the report's fields are checked in order.
  EXPECT_EQ(report["form"],
            json::parse(R"([{"name":"message","value":"hi there"},{"name":"version","value":"0.3.13"},
                                             {"name":"log","value":"a\nb"}])"));
  // Header names are looked up in lower case although they were sent with capitals; the values
  // keep their spelling.
  EXPECT_EQ(report["headers"]["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(report["headers"]["user-agent"], "TallyhawkUploader/0.3.13 (site)");
  // The HTTP library may add the peer's address to a request as if it were a header. The client
  // didn't send it, so it must not show up in the journal.
  EXPECT_FALSE(report["headers"].contains("remote_addr"));
  EXPECT_GE(report["atMs"].get<std::int64_t>(), before_ms);
  EXPECT_EQ(report["status"], 200);

  const json& up = entries[1];
  ASSERT_EQ(up["parts"].size(), 1u);
  // The whole object is compared, so an additional or missing member fails too. The file's content
  // is represented by its size and digest.
  EXPECT_EQ(up["parts"][0], json({{"name", "file"},
                                  {"filename", "temp.rec"},
                                  {"contentType", "application/octet-stream"},
                                  {"size", 2048},
                                  {"sha256", sha256_hex(content)}}));
  EXPECT_GE(up["atMs"].get<std::int64_t>(), report["atMs"].get<std::int64_t>());

  // "since" and "path" narrow the journal; control requests are not journaled.
  EXPECT_EQ(journal("", up["seq"].get<std::uint64_t>()).size(), 1u);
  EXPECT_EQ(journal("/api/app/report", since).size(), 1u);
}

TEST_F(ControlTest, TokensAccountsAndTheBrowserAccountCanBeChanged) {
  const std::string token = "added-token";
  // The answer names the account but doesn't repeat the token; comparing the whole object enforces
  // that.
  EXPECT_EQ(control("tokens", {{"token", token}, {"account", "notonsite"}}),
            json({{"account", "notonsite"}}));
  // The token is known, so this isn't a 401. The 409 comes from the account, and linking the
  // account below turns the same request into a 200.
  EXPECT_EQ(get("/api/replays/status", token)->status, 409);

  control("accounts/link", {{"account", "notonsite"}});
  EXPECT_EQ(get("/api/replays/status", token)->status, 200);
  control("accounts/unlink", {{"account", "linked"}});
  EXPECT_EQ(get("/api/replays/status", kToken)->status, 409);

  control("tokens", {{"token", "chosen-token"}, {"account", "notonsite"}});
  EXPECT_EQ(get("/api/replays/status", "chosen-token")->status, 200);
  // Revoking by value removes this one token. The account had three by then, so the later
  // revocation by account counts two.
  EXPECT_EQ(control("tokens/revoke", {{"token", "chosen-token"}})["revoked"], 1);
  EXPECT_EQ(get("/api/replays/status", "chosen-token")->status, 401);
  // By account: the added token and the one from the command line.
  EXPECT_EQ(control("tokens/revoke", {{"account", "notonsite"}})["revoked"], 2);
  EXPECT_EQ(get("/api/replays/status", token)->status, 401);
  EXPECT_EQ(get("/api/replays/status", kNotOnSiteToken)->status, 401);

  control("accounts", {{"account", "extra"}, {"displayName", "ﺍﻟﺮﺍﺑﻊ"}, {"notOnSite", true}});
  // The account has to exist first: a token for an unknown account is refused, as the malformed
  // requests below show.
  control("tokens", {{"account", "extra"}, {"token", "extra-token"}});
  json me = parse(get("/api/app/home?lang=ar", "extra-token"));
  EXPECT_EQ(me["me"]["linkProblem"], "notOnSite");
}

TEST_F(ControlTest, ResetRestoresTheStartingState) {
  // Each of the following lines changes a different kind of state: a token, a script, two links
  // and a stored replay. The checks after the reset look at them one by one.
  control("tokens", {{"token", "temporary"}});
  control("script", {{"path", "/api/app/ping"}, {"status", 500}});
  control("accounts/unlink", {{"account", "linked"}});
  control("accounts/link", {{"account", "unlinked"}});
  upload(kUnlinkedToken, replay_content(3000, 40));
  // Read before the reset, because this is the number that later entries must not fall below.
  std::uint64_t next = parse(control_client().Get("/__control/state"))["journalNext"];

  control("reset");
  EXPECT_EQ(get("/api/replays/status", "temporary")->status, 401);
  EXPECT_EQ(post_form("/api/app/ping", {}, kToken)->status, 200);
  EXPECT_EQ(get("/api/replays/status", kToken)->status, 200);  // command-line token, linked again
  EXPECT_EQ(get("/api/replays/status", kUnlinkedToken)->status, 409);
  // The unlinked account uploaded this very content before the reset. That it now counts as new
  // shows that stored replays were dropped.
  EXPECT_EQ(parse(upload(kToken, replay_content(3000, 40)))["alreadyExisted"], false);
  // Sequence numbers go on, so a test holding an old "since" sees only new requests.
  json entries = journal();
  ASSERT_FALSE(entries.empty());
  // The first remaining entry already has a number at or above the old one, so entries from before
  // the reset are gone and the numbering didn't start over.
  EXPECT_GE(entries[0]["seq"].get<std::uint64_t>(), next);
}

TEST_F(ControlTest, MalformedControlRequestsAreRefused) {
  // Each body breaks one rule: invalid JSON, a missing or relative path, a wrong type, an unknown
  // account or an unknown switch. For example, rankAfter is given as the number 5, while the demo
  // switches take text such as "4".
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"script", "not json"},
      {"script", R"({"status": 500})"},
      {"script", R"({"path": "no-slash", "status": 500})"},
      {"script", R"({"path": "/x", "status": "500"})"},
      {"script", R"({"path": "/x", "answers": {}})"},
      {"tokens", R"({"account": "nobody", "token": "t"})"},
      {"tokens", R"({"account": "linked"})"},  // the site never makes up a token to answer with
      {"tokens", R"({"account": "linked", "token": ""})"},
      {"accounts/link", R"({"account": "linked", "player": "0000"})"},
      {"browser", R"({"account": "nobody"})"},
      {"limits", R"({"uploadsPerHour": "many"})"},
      {"update", R"({"path": "/nonexistent/build.exe"})"},
      {"demo", R"({"news": "lots"})"},
      {"demo", R"({"news": "none", "noSuchSwitch": "x"})"},
      {"demo", R"({"rankAfter": 5})"},
      {"account-state", R"({"state": "happy"})"},
      {"replays/rank", R"({"replay": 1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    auto res = control_client().Post("/__control/" + std::string(c.path), c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_TRUE(parse(res)["message"].is_string());
  }
  // An unknown control path is answered with 404, which sets a misspelt command apart from a known
  // one with bad content (400).
  EXPECT_EQ(control_client().Post("/__control/nothing", "{}", "application/json")->status, 404);
  // A refused set of switches changes none of them.
  EXPECT_EQ(parse(control_client().Get("/__control/demo"))["switches"]["news"], "default");
}

// Other local users and web pages reach the port as well; only this run's secret holder may drive
// the site, and nothing it answers hands out a token or a file of the site's user.
TEST_F(ControlTest, OnlyTheSecretsHolderIsServedAndNeverWithTokensOrFiles) {
  // One request with its own headers and the status it must get. The table uses client() rather
  // than control_client(), so each case states for itself whether it sends the secret and which
  // host name it uses.
  struct Case {
    const char* what;
    std::string method, path, body, content_type;
    httplib::Headers headers;
    int status;
  };
  const std::string json_type = "application/json";
  const std::string tokens_body = R"({"token": "stolen", "account": "linked"})";
  // 403 stands for a missing or wrong secret or a foreign host name. 415 is for a request that has
  // the right secret but isn't JSON. The last case shows that the host is compared without regard
  // to upper case and port.
  const Case cases[] = {
      {"no secret", "GET", "/__control/state", "", "", {}, 403},
      {"a wrong secret",
       "GET",
       "/__control/journal",
       "",
       "",
       {{"X-Control-Secret", "0123456789abcdef0"}},
       403},
      {"a secret's prefix",
       "GET",
       "/__control/state",
       "",
       "",
       {{"X-Control-Secret", secret_.substr(0, 8)}},
       403},
      {"a rebound name",
       "GET",
       "/__control/state",
       "",
       "",
       {{"X-Control-Secret", secret_}, {"Host", "evil.example:80"}},
       403},
      {"a page's text/plain post",
       "POST",
       "/__control/tokens",
       tokens_body,
       "text/plain",
       {{"X-Control-Secret", secret_}},
       415},
      {"a page's form post",
       "POST",
       "/__control/tokens",
       tokens_body,
       "application/x-www-form-urlencoded",
       {{"X-Control-Secret", secret_}},
       415},
      {"a post without the secret", "POST", "/__control/tokens", tokens_body, json_type, {}, 403},
      {"the secret", "GET", "/__control/state", "", "", {{"X-Control-Secret", secret_}}, 200},
      {"the secret and localhost",
       "GET",
       "/__control/state",
       "",
       "",
       {{"X-Control-Secret", secret_}, {"Host", "LocalHost:1"}},
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = c.method == "GET" ? client().Get(c.path, c.headers)
                                 : client().Post(c.path, c.headers, c.body, c.content_type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    // This also runs for the two cases answered with 200, so even the rightful holder doesn't get
    // to see a token.
    EXPECT_EQ(res->body.find(kToken), std::string::npos) << res->body;
  }
  // The refused posts tried to add exactly this token; a 401 shows that none of them took effect
  // before being refused.
  EXPECT_EQ(get("/api/replays/status", "stolen")->status, 401) << "a refused request changed nothing";

  // Tokens are counted per account, never listed.
  const std::string state = control_client().Get("/__control/state")->body;
  EXPECT_EQ(state.find(kToken), std::string::npos) << state;
  // The linked account has just the one token from the start, so the count also confirms that the
  // refused posts added none.
  EXPECT_EQ(parse(control_client().Get("/__control/state"))["tokens"]["linked"], 1);

  // A file named in a request is never read: the secret file itself stands for any private file.
  const std::string private_file = write_secret_file("private words of the site's user");
  auto res = control_client().Post("/__control/update", json({{"path", private_file}}).dump(), json_type);
  // Removed before the assertions, because a failing ASSERT leaves the test at once and the file
  // would remain.
  std::filesystem::remove(private_file);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // The refused path must not have become the served build either, so the download is still
  // absent.
  EXPECT_EQ(get("/downloads/tallyhawk-uploader.exe")->status, 404);

  // A site started without a secret has no control interface at all.
  start({}, false);
  // An empty header must not match the absent secret, which would happen if the two were simply
  // compared as equal strings.
  auto off = client().Get("/__control/state", {{"X-Control-Secret", ""}});
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, 403);
}

TEST_F(ControlTest, UpdateFilesServeTheGivenBuild) {
  EXPECT_EQ(get("/downloads/tallyhawk-uploader.exe")->status, 404);
  std::string build = "MZ pretend program " + std::string(1000, 'x');
  // Only the version and content are given. The site derives the checksum file from the content,
  // and the checks below compute the same digest.
  control("update", {{"version", "0.3.14"}, {"content", build}});
  EXPECT_EQ(get("/downloads/version.txt")->body, "0.3.14\n");
  EXPECT_EQ(get("/downloads/tallyhawk-uploader.exe")->body, build);
  // The format is that of sha256sum: digest, two spaces, file name, line break.
  EXPECT_EQ(get("/downloads/tallyhawk-uploader.exe.sha256")->body,
            sha256_hex(build) + "  tallyhawk-uploader.exe\n");

  // A given text replaces the computed checksum line and is served as it is, without an added line
  // break, so a test can serve a checksum that doesn't fit the build.
  control("update", {{"sha256Text", "ABC"}});
  EXPECT_EQ(get("/downloads/tallyhawk-uploader.exe.sha256")->body, "ABC");
  // Null takes back both the override and the build; with neither left there is nothing to serve,
  // so the answer is 404.
  control("update", {{"sha256Text", nullptr}, {"content", nullptr}});
  EXPECT_EQ(get("/downloads/tallyhawk-uploader.exe.sha256")->status, 404);
}

// The signature is checked here with the public half of the key beside the site, as the program
// of a test build checks it with the same half compiled in.
TEST_F(ControlTest, TheBuildIsSignedWithTheKeyBesideTheSiteUnlessAskedOtherwise) {
  const std::string build = "MZ pretend program";
  control("update", {{"version", "0.3.14"}, {"content", build}});
  // The key lies in the same directory as the site's executable, so the path is derived from there
  // and not from the working directory of the test.
  const auto key_file = std::filesystem::path(DEVSITE_EXE).parent_path() / "update-signing-key.pem";
  FILE* in = std::fopen(key_file.c_str(), "rb");
  ASSERT_NE(in, nullptr) << key_file;
  EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  ASSERT_NE(key, nullptr);
  // Checks a signature over the build. Both OpenSSL calls are compared with 1 because failure can
  // be 0 for a mismatch or negative for an error such as a malformed signature; a plain truth test
  // would accept the negative values. The context is freed on either outcome.
  const auto verifies = [&](const std::string& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(build.data()), build.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  };
  // A mode of the signature switch, the status of the .sig files, and whether the signature must
  // verify. Three modes answer 200 with a signature that must fail, so the status alone doesn't
  // tell a good one from a bad one.
  struct Case {
    const char* mode;
    int status;
    bool valid;
  };
  for (const auto& c : {Case{"valid", 200, true}, Case{"missing", 404, false}, Case{"other-key", 200, false},
                        Case{"other-build", 200, false}, Case{"garbage", 200, false}}) {
    // Only the signature mode changes here; the build from the start of the test stays in place,
    // which is what verifies() checks against.
    control("update", {{"signature", c.mode}});
    // Both platforms' signature files are checked against the same bytes, since one content was
    // given for the build.
    for (const char* name : {"/downloads/tallyhawk-uploader.exe.sig", "/downloads/tallyhawk-uploader-linux-x86_64.sig"}) {
      const auto res = get(name);
      ASSERT_TRUE(res) << c.mode;
      EXPECT_EQ(res->status, c.status) << c.mode << " " << name;
      // In the "missing" mode the answer is a 404, so its body isn't a signature to check.
      if (c.status == 200) {
        EXPECT_EQ(verifies(res->body), c.valid) << c.mode << " " << name;
      }
    }
  }
  EVP_PKEY_free(key);
  // An unknown mode is refused rather than treated as one of the known ones, so a typing mistake
  // in a test shows at once.
  auto refused = control_client().Post("/__control/update", json({{"signature", "forged"}}).dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
}

}  // namespace
}  // namespace devsite::testing
