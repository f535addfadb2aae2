#pragma once
// Runs a program as a child process for tests; the child never outlives the object.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallyhawk::testing {

class ChildProcess {
 public:
  // `env` entries replace or add variables of this process's environment; an empty value removes one.
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::filesystem::path& output_dir);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  // The exit code once it ended within `timeout`; none while it runs. A child killed by a signal gives
  // 128+signal.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void signal(int sig);
  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  int pid_ = -1;
  std::optional<int> exit_code_;
  std::filesystem::path out_, err_;
};

// Polls `ready` every 10 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

}  // namespace tallyhawk::testing
