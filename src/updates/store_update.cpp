/*
 * Connects three sources of install requests (the hourly check, a failed system update and the
 * player) to one worker through a single pending slot. The worker takes the slot when the moment
 * allows, asks the Store again and installs silently, through the dialog or not at all.
 * Availability has its own mutex and the progress flags are atomic, so displays can read them
 * while an install runs. The free functions at the end reach the updater through a process-wide
 * pointer and answer false while none is set.
 */
#include "updates/store_update.h"

#include <cstdio>

#include "shell/identity.h"
#include "shell/log.h"
#include "updates/self_update.h"

namespace tallyhawk::updates {

namespace {
using namespace std::chrono_literals;
constexpr auto kSpacing = 1800s;
constexpr auto kRecheck = 60s;

std::string state_text(int state) {
  return "StorePackageUpdateState(" + std::to_string(state) + ")";
}

// Holds a borrowed pointer: the updater must outlive its readers, or be unset before it goes.
std::atomic<StoreUpdater*>& process_updater() {
  static std::atomic<StoreUpdater*> updater{nullptr};
  return updater;
}
}  // namespace

const char* reason_name(InstallReason reason) {
  switch (reason) {
    case InstallReason::found:
      return "Found";
    case InstallReason::store_attempt_failed:
      return "StoreAttemptFailed";
    case InstallReason::button:
      return "Button";
  }
  return "Found";
}

void StoreUpdater::check_once() {
  const auto updates = env_.store.pending_updates();
  // A failed question leaves `available_` as it was, so an outage neither hides a known update nor
  // makes it count as new afterwards.
  if (!updates) {
    log_line("could not ask the Microsoft Store for updates: " + updates.error());
    return;
  }
  const bool available = *updates > 0;
  bool was_available = false;
  {
    std::lock_guard lock(state_mutex_);
    was_available = available_;
    available_ = available;
  }
  if (!available) return;
  // Only the change from none to some is signalled; the install request below is repeated each
  // round, so an update that could not be installed is tried again.
  if (!was_available) {
    log_line("the Microsoft Store has an update for this app");
    env_.signals.post(WakeSignal::update);
  }
  request_install(InstallReason::found);
}

void StoreUpdater::run_check() {
  for (;;) {
    check_once();
    env_.clock.sleep_for(3600s);
  }
}

bool StoreUpdater::update_available() const {
  std::lock_guard lock(state_mutex_);
  return available_;
}

void StoreUpdater::request_install(InstallReason reason) {
  {
    std::lock_guard lock(request_mutex_);
    // A found request never displaces a waiting button press, while a button press lifts a waiting
    // found one and so escapes its limits.
    if (!pending_ || static_cast<int>(reason) > static_cast<int>(*pending_)) pending_ = reason;
  }
  request_cv_.notify_all();
}

// Called with `request_mutex_` held, which guards `last_attempt_`; the two callbacks must
// therefore not call request_install, or they would deadlock.
bool StoreUpdater::eligible(InstallReason reason) const {
  // A Store install closes the program: never while a match is being recorded, and an update
  // merely found does not interrupt a player who has the window open.
  if (env_.game_recording && env_.game_recording()) return false;
  if (reason == InstallReason::found && env_.main_window_open && env_.main_window_open()) return false;
  // After an attempt at 0 s, a found request is refused at 1799 s and passes at 1800 s. The button
  // skips this spacing, but not the recording test above.
  return reason == InstallReason::button || !last_attempt_ || env_.clock.now() - *last_attempt_ >= kSpacing;
}

void StoreUpdater::attempt_when_due() {
  InstallReason reason;
  {
    std::unique_lock lock(request_mutex_);
    for (;;) {
      if (!pending_) {
        env_.clock.wait_for(request_cv_, lock, 3600s, [this] { return pending_.has_value(); });
        continue;
      }
      if (eligible(*pending_)) break;
      // Recorded matches end and windows close without telling anyone: look again shortly.
      std::optional<InstallReason> seen = pending_;
      // Wakes early only when the request changes, such as found becoming button; otherwise the
      // same request is judged again after the recheck interval.
      env_.clock.wait_for(request_cv_, lock, kRecheck, [this, seen] { return pending_ != seen; });
    }
    reason = *pending_;
    // The slot is emptied before the Store is called and the lock released, so a request made
    // during the install is kept for the next round. The time is taken at the start, so failed
    // attempts count towards the spacing too.
    pending_.reset();
    last_attempt_ = env_.clock.now();
  }
  installing_ = true;
  env_.signals.post(WakeSignal::update);

  const std::string name = reason_name(reason);
  std::expected<std::string, std::string> outcome = [&]() -> std::expected<std::string, std::string> {
    // Asked afresh, because the request may have waited long enough for the update to have been
    // installed already.
    const auto updates = env_.store.pending_updates();
    if (!updates) return std::unexpected(updates.error());
    if (*updates == 0) return std::string("the Store has nothing newer - nothing to do");
    const auto silent = env_.store.can_install_silently();
    if (!silent) return std::unexpected(silent.error());
    if (*silent) {
      log_line("installing the Store update silently (" + name +
               ") - Windows will close and restart the app");
      const auto state = env_.store.install_silently();
      if (!state) return std::unexpected(state.error());
      return "silent install ended " + state_text(*state);
    }
    // The dialog needs the main window as its owner, so the window is checked again here. A found
    // request never brings it up, even if the window opened since eligible() ran.
    if (reason != InstallReason::found && env_.main_window_open && env_.main_window_open()) {
      log_line("asking the Store to install the update (" + name +
               ") - Windows will close and restart the app");
      const auto state = env_.store.install_with_consent();
      if (!state) return std::unexpected(state.error());
      return "install with consent ended " + state_text(*state);
    }
    left_for_player_ = true;
    return std::string(
        "the Store cannot install silently here (automatic updates off or a metered network) - left for the "
        "player");
  }();
  if (outcome) {
    log_line("Store update (" + name + "): " + *outcome);
  } else {
    log_line("Store update (" + name + ") failed: " + outcome.error());
  }
  // Cleared before the signal, so that whoever wakes on it reads the finished state.
  installing_ = false;
  env_.signals.post(WakeSignal::update);
}

void StoreUpdater::run_worker() {
  for (;;) attempt_when_due();
}

void StoreUpdater::on_package_updating(bool complete, std::uint32_t error_code, const std::string& source,
                                       const std::string& target) {
  if (!complete) return;
  char code[16];
  std::snprintf(code, sizeof code, "%08x", error_code);
  log_line("Windows tried to update this app (" + source + " -> " + target + "): 0x" + code);
  // Other results, success included, are only logged. The retry still goes through eligible(), so
  // it can wait for a match to end or for the spacing to pass.
  if (error_code == kPackageInUse) request_install(InstallReason::store_attempt_failed);
}

void set_store_updater(StoreUpdater* updater) {
  process_updater().store(updater);
}

bool store_update_available() {
  const auto* updater = process_updater().load();
  return updater != nullptr && updater->update_available();
}

bool store_installing() {
  const auto* updater = process_updater().load();
  return updater != nullptr && updater->installing();
}

bool store_update_left_for_player() {
  const auto* updater = process_updater().load();
  return updater != nullptr && updater->left_for_player();
}

std::string store_announcement_key() {
  return "store-after-" + std::string(kVersion);
}

// The order matters: not_yet_announced records the key as it answers, so it comes last. Asked
// earlier, it would use up this version's one announcement while there was nothing to show.
bool store_update_opens_window() {
  return store_update_available() && store_update_left_for_player() &&
         not_yet_announced(store_announcement_key());
}

}  // namespace tallyhawk::updates
