#pragma once
// The "found a problem?" report: the player's words, the version and, when allowed, the log's end.

#include <string>

#include "site/site_client.h"

namespace tallyhawk::account {

// "message", "version" and, with `attach_log`, "log" (empty when the log cannot be read).
site::FormFields problem_report_form(std::string message, bool attach_log);

// Posts the form; the site's status and body come back untouched (status 0 when no answer came).
site::SiteResponse post_problem_report(const site::FormFields& form);

// Both steps together.
site::SiteResponse send_problem_report(std::string message, bool attach_log);

}  // namespace tallyhawk::account
