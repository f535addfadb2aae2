#pragma once
// The start-up sequence and the run of the user-interface loop.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "app/front_end.h"
#include "common/clock.h"
#include "platform/autostart_entry.h"
#include "platform/processes.h"
#include "platform/single_instance.h"

namespace tallyhawk {

struct AppServices {
  FrontEnd& front_end;
  platform::AutostartEntry& autostart_entry;
  platform::ProcessTable& processes;
  Clock& clock;
  std::function<std::expected<std::filesystem::path, std::string>()> executable_path;
  std::function<std::unique_ptr<platform::InstanceLock>()> make_instance_lock;
  std::chrono::milliseconds previous_instance_wait;
};

// Facts gathered at start that decide whether a window opens at once.
struct StartupFacts {
  bool first_run = false;
  bool new_version = false;
  bool started_by_autostart = false;
  bool replay_folder_missing = false;
  bool connected = false;

  bool opens_window() const {
    return first_run || new_version || !started_by_autostart || replay_folder_missing || !connected;
  }
};

// Runs the normal mode (everything after the Steam helper check) and returns the exit code.
int run_application(std::span<const std::string> args, AppServices& services);

// The interface language: the setting when it names a supported language, otherwise the user's.
int current_language();

}  // namespace tallyhawk
