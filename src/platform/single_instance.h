#pragma once
// The lock that tells a starting instance that another runs, and the channel on which a newer
// instance asks every running one to quit. Both belong to one data directory: copies that share
// a data directory are the same installation, whatever else differs in their environment.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tallyhawk::platform {

class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
  enum class Claim { owned, held_by_other, failed };
  // Tries to take the lock at once. `held_by_other` also when the lock was free but another copy
  // still runs beside it (one that once started without the lock).
  virtual Claim claim() = 0;
  // Waits up to `timeout` until the lock is ours and every copy asked to quit has gone; true then.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
  // Sends the quit request with `kind` to every other running copy; false when none could be reached.
  virtual bool send_quit_request(int kind) = 0;
  // Hands the quit requests to `on_request` on a listener thread, with their kind. A copy can be
  // reached from its claim on; requests that arrive before it listens are kept until then.
  virtual bool listen(std::function<void(int kind)> on_request) = 0;
  // The kind of the first quit request this copy received from a copy started after it, whether
  // or not it listens yet; none while no such request came.
  virtual std::optional<int> quit_request() const = 0;
  // Why a newer copy could not reach this one (its channel could not be made); none when it can.
  virtual std::optional<std::string> unreachable() const { return std::nullopt; }
};

// `name` is the program's mutex name and `message_name` its quit request's name; the lock and the
// channel are keyed on `data_dir`, which is created (private to the user) when it is missing.
std::unique_ptr<InstanceLock> make_instance_lock(const std::string& name, const std::string& message_name,
                                                 const std::filesystem::path& data_dir);

}  // namespace tallyhawk::platform
