#pragma once
// One running copy per user session: the newest one started stays, except that a
// Store copy never yields to a copy from the site.

#include <chrono>
#include <string_view>

#include "platform/processes.h"
#include "platform/single_instance.h"

namespace tallyhawk {

inline constexpr std::chrono::milliseconds kPreviousInstanceWait{5000};
// How long a copy waits for one that does not answer (a build older than 0.2.7) to end before it
// gives up and leaves that one running. `--close-running` (installers, which a player watches)
// waits a minute.
inline constexpr std::chrono::milliseconds kSilentInstanceWait{std::chrono::minutes(10)};
inline constexpr std::chrono::milliseconds kCloseRunningWait{std::chrono::minutes(1)};

enum class InstanceClaim {
  sole,       // this process holds the lock: no other copy uses the data directory
  unchecked,  // the lock cannot be used at all; the process runs without it
  leave,      // a copy started after this one asked it to quit while it waited, or the one
              // running did not end within the wait for a silent copy
};

// Takes the lock, asking a running instance to quit and waiting for it. Two copies never run on
// one data directory: a copy that does not answer within `wait` is waited for until it ends, but
// not beyond `give_up_after`: then this one leaves and that one keeps running.
InstanceClaim claim_single_instance(platform::InstanceLock& lock, bool packaged,
                                    std::chrono::milliseconds wait = kPreviousInstanceWait,
                                    std::chrono::milliseconds give_up_after = kSilentInstanceWait);

// Applied by the running instance to a newer instance's request; true when it quits.
bool should_quit_for_newer_instance(int kind, bool packaged, platform::ProcessTable& processes);

// Whether a program path belongs to a copy of the uploader from the site.
bool is_site_copy_path(std::string_view program_path);

// Ends every running site copy except this process.
void close_site_copies(platform::ProcessTable& processes, std::uint32_t own_pid);

}  // namespace tallyhawk
