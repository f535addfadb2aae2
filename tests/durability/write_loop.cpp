// Rewrites one of the program's files for ever, the way the program does, until it is killed:
//   write_loop DATA-DIR state|config|activity
// Each round leaves a version the killing test can recognise: round n of state.json holds the
// digests of rounds 0..n, round n of config.toml names version "1.{n}".

#include <cstdio>
#include <string>

#include "shell/config.h"
#include "shell/paths.h"
#include "upload/activity.h"
#include "upload/state.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  tallyhawk::ScopedDataDir scoped(argv[1]);
  const std::string mode = argv[2];
  tallyhawk::upload::UploadedState state;
  for (unsigned long n = 0;; ++n) {
    char digest[65];
    std::snprintf(digest, sizeof digest, "%064lx", n);
    if (mode == "state") {
      tallyhawk::upload::add_uploaded_entry(state, digest, {"match-" + std::to_string(n) + ".rec", n + 1, n});
    } else if (mode == "config") {
      (void)tallyhawk::Config::update([&](tallyhawk::Config& c) { c.last_seen_version = "1." + std::to_string(n); });
    } else if (mode == "activity") {
      tallyhawk::upload::add_activity("match-" + std::to_string(n) + ".rec", tallyhawk::upload::ActivityUploaded{});
    } else {
      return 2;
    }
    if (n == 0) {
      std::puts("writing");
      std::fflush(stdout);
    }
  }
}
