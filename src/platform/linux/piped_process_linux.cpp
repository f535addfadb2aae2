/*
 * Runs a program with its standard input and output on pipes and wraps it in an object that reads,
 * polls and kills it. start_piped_process keeps the write end of one pipe and the read end of the
 * other, and the child gets the opposite ends. The caller reads in timed steps until the output
 * ends, and closes the input to let the child see end of file. Once the child is reaped, code_
 * holds its result and the pid is not used again.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/piped_process.h"

extern char** environ;

namespace tallyhawk::platform {

namespace {

std::string errno_text(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

class LinuxPipedProcess final : public PipedProcess {
 public:
  LinuxPipedProcess(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  ~LinuxPipedProcess() override {
    // exit_code reaps a child that has already ended and kill reaps one that has not, so no zombie
    // stays behind.
    if (!exit_code()) kill();
    close_input();
    if (output_ >= 0) ::close(output_);
  }

  Read read_output(std::string& into, std::chrono::milliseconds wait) override {
    if (output_ < 0) return Read::ended;
    pollfd p{output_, POLLIN, 0};
    // A wait of zero only checks, and a negative one blocks until something happens.
    const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready == 0) return Read::nothing_yet;
    if (ready < 0) return errno == EINTR ? Read::nothing_yet : Read::ended;
    char buffer[4096];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Read::nothing_yet;
    // Zero bytes means that no write end is open any more. That tells nothing about the exit: the
    // child may close its output and run on.
    if (n <= 0) return Read::ended;
    into.append(buffer, static_cast<size_t>(n));
    return Read::data;
  }

  void close_input() override {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  std::optional<int> exit_code() override {
    if (code_) return code_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Follows the shell's convention: exit(3) gives 3, death by SIGKILL gives 128 + 9 = 137.
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (r < 0 && errno == ECHILD) {
      // The status was collected elsewhere and is lost; -1 still marks the child as ended.
      code_ = -1;
    }
    return code_;
  }

  void kill() override {
    // A reaped pid may already belong to another process, which the signal would hit.
    if (code_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_;
  int input_;
  int output_;
  std::optional<int> code_;
};

}  // namespace

// The parent closes its copies of the child's ends right after the spawn: with out[1] still open
// here, read_output would never reach the end.
std::expected<std::unique_ptr<PipedProcess>, std::string> start_piped_process(
    const std::filesystem::path& program, const std::vector<std::string>& args) {
  int in[2], out[2];
  // With O_CLOEXEC the child keeps only the copies dup2 makes as 0 and 1. Had it inherited in[1],
  // it would hold its own input open and never see end of file.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe", errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(errno_text("pipe", error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_strings{program.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_strings, which must not change until the spawn is done.
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // Takes the path as given, without a PATH search, and returns the error instead of setting
  // errno.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  return std::make_unique<LinuxPipedProcess>(pid, in[1], out[0]);
}

}  // namespace tallyhawk::platform
