// Entry point: picks the mode from the command line, then the front end.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "account/sign_in_command.h"
#include "account/steam_helper.h"
#include "app/application.h"
#include "app/desktop_front_end.h"
#include "autostart/autostart.h"
#include "frontend/headless/headless_front_end.h"
#include "platform/arguments.h"
#include "platform/autostart_entry.h"
#include "platform/browser.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/single_instance.h"
#include "platform/system.h"
#include "platform/termination.h"
#include "shell/identity.h"
#include "shell/log.h"
#include "shell/package.h"
#include "shell/panic.h"
#include "shell/paths.h"
#include "shell/single_instance.h"

namespace {

void print_help() {
  std::cout
      << "Usage: tallyhawk-uploader [options]\n"
         "\n"
         "Watches the Dawn of War replay folder and uploads every finished replay to the\n"
         "Tallyhawk statistics site under your account.\n"
         "\n"
         "Options:\n"
         "  --headless      run without tray icon or windows (also chosen when there is no display)\n"
         "  --autostart     started with the desktop session (may start hidden)\n"
         "  --after-update  started by its own update\n"
         "  --sign-in       sign in (Steam client first, then the browser) and exit;\n"
         "                  a running uploader picks the new sign-in up by itself\n"
         "  --sign-out      remove the saved sign-in and exit\n"
         "  --close-running close the running uploader the way a newer copy does, and exit\n"
         "                  (installers use it before they replace or remove the program)\n"
         "  --version       print the version and exit\n"
         "  --help          print this help and exit\n"
         "\n"
         "Settings and the log live in "
      << (tallyhawk::platform::runs_on_windows() ? "%APPDATA%\\TallyhawkUploader" : "$XDG_CONFIG_HOME/TallyhawkUploader")
      << " (config.toml, uploader.log).\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tallyhawk;
  install_panic_handler();
  const std::vector<std::string> args = platform::program_arguments(argc, argv);

  if (!args.empty() && args.front() == "--steam-ticket") {
    const int code = account::run_steam_helper(args, system_clock());
    // Its guard thread may still be asleep: leave without running destructors under its feet.
    std::fflush(nullptr);
    platform::end_process(code);
  }
  if (const auto& window = window_process_entry();
      window.run != nullptr && !args.empty() && args.front() == window.switch_name) {
    const int code = window.run(args);
    // The web engine's threads are still about: leave without tearing them down.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  for (const auto& a : args) {
    if (a == "--version") {
      std::cout << "tallyhawk-uploader " << kVersion << "\n";
      return 0;
    }
    if (a == "--help" || a == "-h") {
      print_help();
      return 0;
    }
  }
  for (const auto& a : args) {
    if (a == "--sign-in") {
      auto open = [](const std::string& url) -> std::expected<void, std::string> {
        if (!platform::has_display()) return {};
        return platform::open_in_browser(url);
      };
      return account::run_sign_in_command(system_clock(), std::cout, open);
    }
    if (a == "--sign-out") return account::run_sign_out_command(std::cout);
    // The same hand-over a newer copy makes, without taking over: 0 once no copy runs any more.
    if (a == "--close-running") {
      const auto dir = data_dir();
      (void)platform::create_private_directories(dir);
      auto lock = platform::make_instance_lock(std::string(kMutexName), std::string(kQuitMessageName), dir);
      return claim_single_instance(*lock, is_packaged(), kPreviousInstanceWait, kCloseRunningWait) == InstanceClaim::sole
                 ? 0
                 : 1;
    }
  }

  // The desktop program wherever there is a desktop; the engine alone everywhere else.
  const bool desktop =
      platform::has_display() && std::ranges::find(args, std::string("--headless")) == args.end();
  Autostart autostart(platform::system_autostart_entry(), [] { return platform::executable_path(); });
  HeadlessFrontEnd headless;
  const auto desktop_front_end = desktop ? make_desktop_front_end(autostart, system_clock()) : nullptr;
  FrontEnd& front_end = desktop ? *desktop_front_end : static_cast<FrontEnd&>(headless);

  // An interrupt closes the program the way its exit command does; the end of the session
  // is the same event as the system asking a Windows program to close.
  platform::watch_termination_requests([&front_end](platform::TerminationRequest request) {
    if (request == platform::TerminationRequest::session_end)
      log_line(platform::runs_on_windows()
                   ? "Windows asked the app to close (an update, sign-out or shutdown) - quitting"
                   : "the system asked the app to close (an update, sign-out or shutdown) - quitting");
    front_end.loop().quit();
  });

  AppServices services{
      .front_end = front_end,
      .autostart_entry = platform::system_autostart_entry(),
      .processes = platform::system_process_table(),
      .clock = system_clock(),
      .executable_path = [] { return platform::executable_path(); },
      .make_instance_lock =
          [] {
            const auto dir = data_dir();
            (void)platform::create_private_directories(dir);
            return platform::make_instance_lock(std::string(kMutexName), std::string(kQuitMessageName), dir);
          },
      .previous_instance_wait = std::chrono::milliseconds(5000),
  };
  int code = 1;
  try {
    code = run_application(args, services);
  } catch (...) {
    log_line("PANIC: " + describe_current_exception());
  }
  // Background threads are never joined; leave without running destructors under their feet.
  std::fflush(nullptr);
  platform::end_process(code);
}
