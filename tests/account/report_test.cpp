// The problem report request, against the development site.

#include <gtest/gtest.h>

#include "account/report.h"
#include "account/site_fixture.h"
#include "shell/identity.h"
#include "shell/log.h"

namespace tallyhawk::account {
namespace {

using testing::json;

class ReportTest : public testing::SiteFixture {
 protected:
  // Gives the form of the newest request, as the journal lists the oldest first. An empty journal
  // fails the test without stopping it, so null JSON is returned instead of calling back() on an
  // empty array.
  json sent_form() {
    const auto entries = journal("/api/app/report");
    EXPECT_FALSE(entries.empty());
    return entries.empty() ? json() : entries.back()["form"];
  }
};

TEST_F(ReportTest, WithoutTheLogOnlyTheWordsAndTheVersionGo) {
  log_line("something earlier");
  // Taken after the earlier line and before the call, so the comparison at the end shows that a
  // report without the log writes nothing to it.
  const auto before = log();
  const auto answer = send_problem_report("it broke & stayed broken", false);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(json::parse(answer.body), json({{"ok", true}}));
  EXPECT_EQ(sent_form(), json::parse(R"([{"name":"message","value":"it broke & stayed broken"},
                                          {"name":"version","value":")" + std::string(kVersion) + R"("}])"));
  EXPECT_EQ(journal("/api/app/report").back()["headers"]["authorization"],
            std::string("Bearer ") + testing::kLinkedToken);
  EXPECT_EQ(log(), before);
}

TEST_F(ReportTest, WithTheLogItsTailGoesAlongAnnouncedByItsLastLine) {
  log_line("first line");
  const auto answer = send_problem_report("", true);
  EXPECT_EQ(answer.status, 200);
  const auto form = sent_form();
  ASSERT_EQ(form.size(), 3u);
  EXPECT_EQ(form[0], json({{"name", "message"}, {"value", ""}}));
  EXPECT_EQ(form[2]["name"], "log");
  const auto tail = form[2]["value"].get<std::string>();
  // The announcing line has to be written before the log is read, or the sent text would lack the
  // last line that log() finds here.
  EXPECT_EQ(tail, log());
  EXPECT_TRUE(tail.ends_with("] problem report: sending the log with it\n")) << tail;
}

TEST_F(ReportTest, SiteAnswersAndFailuresComeBackUntouched) {
  script("/api/app/report", {{"status", 429}, {"body", R"({"message":"report limit reached"})"}});
  auto limited = send_problem_report("x", false);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, R"({"message":"report limit reached"})");

  // An unreadable log still sends the field, empty.
  std::filesystem::remove(tmp / "data" / "uploader.log");
  // The real file has to go first, because create_directory does not replace a file.
  std::filesystem::create_directory(tmp / "data" / "uploader.log");
  auto with_log = send_problem_report("y", true);
  EXPECT_EQ(with_log.status, 200);
  EXPECT_EQ(sent_form()[2], json({{"name", "log"}, {"value", ""}}));

  // Nothing is expected to listen on port 1, so the connection fails: the status is 0, yet the
  // body is still JSON with a message.
  edit_config([](Config& c) { c.api_base_url = "http://127.0.0.1:1"; });
  auto unreachable = send_problem_report("z", false);
  EXPECT_EQ(unreachable.status, 0);
  EXPECT_TRUE(json::parse(unreachable.body)["message"].is_string());
}

}  // namespace
}  // namespace tallyhawk::account
