#pragma once
// `--sign-in` and `--sign-out`: the account flows as short runs from a terminal, beside a
// running instance, which notices the changed token by itself.

#include <ostream>

#include "account/auth.h"
#include "common/clock.h"

namespace tallyhawk::account {

// Steam first, then the browser pairing (its address is printed so it can be opened anywhere).
// 0 once a token is saved, 1 when the attempt failed.
int run_sign_in_command(Clock& clock, std::ostream& out, const OpenBrowser& open_browser);

int run_sign_out_command(std::ostream& out);

}  // namespace tallyhawk::account
