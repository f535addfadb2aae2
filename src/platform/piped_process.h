#pragma once
// A child process whose standard input and output are pipes held by this process;
// its standard error is discarded and it gets no console or window.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallyhawk::platform {

class PipedProcess {
 public:
  virtual ~PipedProcess() = default;  // kills and reaps a child that still runs

  enum class Read { data, nothing_yet, ended };
  // Appends what arrived on the child's output within `wait`; `ended` at its end or on an error.
  virtual Read read_output(std::string& into, std::chrono::milliseconds wait) = 0;
  // The child sees the end of its input.
  virtual void close_input() = 0;
  // The exit code once it has exited (128+signal when a signal ended it); never blocks.
  virtual std::optional<int> exit_code() = 0;
  // Ends the child at once and waits for it.
  virtual void kill() = 0;
};

std::expected<std::unique_ptr<PipedProcess>, std::string> start_piped_process(
    const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tallyhawk::platform
