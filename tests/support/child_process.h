#pragma once
// Runs a program as a child process for tests; the child never outlives the object.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
// Windows has no such signals; a child told one ends at once with the code the signal gives on Linux.
#ifndef SIGKILL
#define SIGKILL 9
#endif
#endif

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
#ifdef _WIN32
  static int unix_pid();
  void* process_ = nullptr;       // a Windows program's process handle
  std::filesystem::path state_;  // a Linux program's id, exit code and stop request, as files
#endif
};

// Polls `ready` every 10 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

}  // namespace tallyhawk::testing
