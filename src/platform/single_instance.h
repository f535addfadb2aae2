#pragma once
// The session-wide lock that tells a starting instance that another runs, and
// the channel on which a newer instance asks the running one to quit.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tallyhawk::platform {

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  enum class Claim { owned, held_by_other, failed };
  // Tries to take the lock at once.
  virtual Claim claim() = 0;
  // Waits up to `timeout` for the holder to let go; true when the lock is now ours.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
  // Sends the quit request with `kind` to whoever listens; false when nobody could be reached.
  virtual bool send_quit_request(int kind) = 0;
  // Starts listening for quit requests; `on_request` runs on a listener thread with the kind.
  virtual bool listen(std::function<void(int kind)> on_request) = 0;
};

// `name` is the program's mutex name and `message_name` its quit request's name; the lock and the
// channel live in the user's session folder, or in `fallback_dir` when there is none.
std::unique_ptr<InstanceLock> make_instance_lock(const std::string& name, const std::string& message_name,
                                                 const std::filesystem::path& fallback_dir);

}  // namespace tallyhawk::platform
