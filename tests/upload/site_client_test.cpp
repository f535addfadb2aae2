#include "site/site_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "shell/config.h"
#include "shell/paths.h"
#include "support/temp_dir.h"
#include "upload/state.h"

namespace tallyhawk {
namespace {

TEST(SiteClient, AddressesFormsAndErrorTexts) {
  EXPECT_EQ(site::request_address("https://tallyhawk.gg///", "/api/replays"),
            "https://tallyhawk.gg/api/replays");
  EXPECT_EQ(site::request_address("https://tallyhawk.gg", "/api/replays"),
            "https://tallyhawk.gg/api/replays");
  EXPECT_EQ(site::form_encode({{"message", "a b&c=d/é"}, {"version", "0.3.13"}, {"log", ""}}),
            "message=a+b%26c%3Dd%2F%C3%A9&version=0.3.13&log=");
  EXPECT_EQ(site::form_encode({}), "");
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {502, "<html>Bad Gateway</html>", "HTTP 502 Bad Gateway"},
      {500, "{\"message\":\"database is down\"}", "database is down"},
      {400, "{\"message\":5}", "HTTP 400 Bad Request"},
      {599, "", "HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(site::error_text(static_cast<std::uint16_t>(c.status), c.body), c.text) << c.body;
  EXPECT_EQ(site::transport_failure_body("could not \"connect\""),
            "{\"message\":\"could not \\\"connect\\\"\"}");
}

TEST(SiteClient, RetryAfterCountsOnlyWholeSeconds) {
  EXPECT_EQ(site::parse_retry_after("120"), 120u);
  EXPECT_EQ(site::parse_retry_after("\t 7 "), 7u);
  EXPECT_EQ(site::parse_retry_after("Wed, 21 Oct 2026 07:28:00 GMT"), std::nullopt);
  EXPECT_EQ(site::parse_retry_after("-1"), std::nullopt);
  EXPECT_EQ(site::parse_retry_after("1.5"), std::nullopt);
  EXPECT_EQ(site::parse_retry_after(std::nullopt), std::nullopt);
}

TEST(SiteClient, TheTokenNeverTravelsOverPlainHttpToAnotherMachine) {
  testing::TempDir tmp;
  ScopedDataDir scoped(tmp.path());
  for (const char* base : {"http://tallyhawk.gg", "http://127.evil.example", "http://10.0.0.8:8080"}) {
    Config c = Config::defaults();
    c.api_base_url = base;
    c.api_token = "secret";
    ASSERT_TRUE(c.save().has_value());
    const auto answer = site::site_request("GET", "/api/app/home?lang=en");
    EXPECT_EQ(answer.status, 0) << base;
    const auto body = nlohmann::json::parse(answer.body);
    EXPECT_EQ(body["message"], "plain http is only used with this machine; use https://") << base;
  }
}

TEST(ReplayHash, ANamedPipeIsRefusedInsteadOfWaitedOn) {
  testing::TempDir tmp;
  const auto fifo = tmp / "looks like a replay.rec";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto digest = upload::hash_file(fifo);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error(), "not a regular file");
}

}  // namespace
}  // namespace tallyhawk
