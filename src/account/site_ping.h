#pragma once

#include "common/clock.h"

namespace tallyhawk {

// Tells the site every 300 seconds that the uploader is running, while a token is configured.
[[noreturn]] void run_site_ping(Clock& clock);

}  // namespace tallyhawk
