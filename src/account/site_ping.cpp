/*
 * Blocks for good, posting a ping every 300 seconds whenever the freshly loaded settings hold a
 * token.
 */
#include "account/site_ping.h"

#include "shell/config.h"
#include "site/site_client.h"

namespace tallyhawk {

void run_site_ping(Clock& clock) {
  for (;;) {
    if (Config::load().api_token) (void)site::site_request("POST", "/api/app/ping");
    clock.sleep_for(std::chrono::seconds(300));
  }
}

}  // namespace tallyhawk
