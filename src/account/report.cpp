#include "account/report.h"

#include "shell/identity.h"
#include "shell/log.h"

namespace tallyhawk::account {

site::FormFields problem_report_form(std::string message, bool attach_log) {
  site::FormFields form{{"message", std::move(message)}, {"version", std::string(kVersion)}};
  if (attach_log) {
    // Written first, so the report's own tail says that the log went along.
    log_line("problem report: sending the log with it");
    form.emplace_back("log", read_log_tail());
  }
  return form;
}

site::SiteResponse post_problem_report(const site::FormFields& form) {
  return site::site_request("POST", "/api/app/report", form);
}

site::SiteResponse send_problem_report(std::string message, bool attach_log) {
  return post_problem_report(problem_report_form(std::move(message), attach_log));
}

}  // namespace tallyhawk::account
