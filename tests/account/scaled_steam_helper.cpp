// The Steam helper with its time limits running ten times faster (60 s guard in 6 s, 12 s ticket
// wait in 1.2 s), so tests can reach them; faster than that, a loaded machine misses the ticket wait.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "account/steam_helper.h"

int main(int argc, char** argv) {
  static tallyhawk::ScaledClock clock(10);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = tallyhawk::account::run_steam_helper(args, clock);
  // The helper's guard thread may still be asleep on the clock: no destructors under its feet.
  std::fflush(nullptr);
  std::_Exit(code);
}
