#pragma once
// The Store copy is updated by the Microsoft Store, never by replacing its own files: an hourly
// question to the Store, an install worker that installs silently where the system allows it,
// asks the player through the Store's dialog when the player pressed the button, and otherwise
// leaves the update for the player; and a retry when the system's own update failed because the
// program was in use. The Store itself is behind `StoreServices`; a copy without package identity
// never starts any of this.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/wake_signal.h"

namespace tallyhawk::updates {

// What the program asks of the Store. Install results are the Store's update state, a number.
class StoreServices {
 public:
  virtual ~StoreServices() = default;
  // How many updates the Store offers for the app and its optional packages.
  virtual std::expected<std::size_t, std::string> pending_updates() = 0;
  virtual std::expected<bool, std::string> can_install_silently() = 0;
  virtual std::expected<int, std::string> install_silently() = 0;
  // Shows the Store's own dialog, owned by the main window.
  virtual std::expected<int, std::string> install_with_consent() = 0;
};

// Ranked: a pending request is replaced only by a higher one.
enum class InstallReason { found = 0, store_attempt_failed = 1, button = 2 };
const char* reason_name(InstallReason reason);

// The system's error for "a package in use": its own update is retried from inside the program.
inline constexpr std::uint32_t kPackageInUse = 0x80073D02;

struct StoreEnv {
  StoreServices& store;
  Clock& clock;
  WakeSignals& signals;
  std::function<bool()> main_window_open;
  std::function<bool()> game_recording;
};

class StoreUpdater {
 public:
  explicit StoreUpdater(StoreEnv env) : env_(std::move(env)) {}

  // One round of the hourly check.
  void check_once();
  [[noreturn]] void run_check();
  void request_install(InstallReason reason);
  // Waits until a request is pending and may be tried, then tries it once.
  void attempt_when_due();
  [[noreturn]] void run_worker();
  // The system reports one of its own update attempts.
  void on_package_updating(bool complete, std::uint32_t error_code, const std::string& source,
                           const std::string& target);

  bool update_available() const;
  bool installing() const { return installing_.load(); }
  bool left_for_player() const { return left_for_player_.load(); }

 private:
  bool eligible(InstallReason reason) const;

  StoreEnv env_;
  mutable std::mutex state_mutex_;
  bool available_ = false;
  std::atomic<bool> installing_{false};
  std::atomic<bool> left_for_player_{false};
  std::mutex request_mutex_;
  std::condition_variable request_cv_;
  std::optional<InstallReason> pending_;
  std::optional<SteadyTime> last_attempt_;
};

// The Store updater of this process, when it is a Store copy; the displays read it through these.
void set_store_updater(StoreUpdater* updater);
bool store_update_available();
bool store_installing();
bool store_update_left_for_player();

// The key under which a Store update left for the player is announced once per running version.
std::string store_announcement_key();
// On the update signal of a Store copy: whether the window opens now to show the player an update
// that was left for them (once per running version).
bool store_update_opens_window();

}  // namespace tallyhawk::updates
