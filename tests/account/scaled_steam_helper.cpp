// The Steam helper with its time limits running twenty times faster (60 s guard in 3 s,
// 12 s ticket wait in 600 ms), so tests can reach them.

#include <string>
#include <vector>

#include "account/steam_helper.h"

int main(int argc, char** argv) {
  static tallyhawk::ScaledClock clock(20);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return tallyhawk::account::run_steam_helper(args, clock);
}
