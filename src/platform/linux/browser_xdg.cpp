#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "common/text.h"
#include "platform/browser.h"

extern char** environ;

namespace tallyhawk::platform {

namespace {
// xdg-open is given the address as one argument, never through a shell.
std::expected<void, std::string> run_xdg_open(const std::string& target) {
  std::string program = "xdg-open";
  std::string arg = target;
  char* argv[] = {program.data(), arg.data(), nullptr};
  // The child starts with the default signal handling, whatever this process blocks or ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  // Reap it in the background so it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return {};
}
}  // namespace

std::expected<void, std::string> open_in_browser(const std::string& url) {
  if (!text::starts_with_icase(url, "https://") && !text::starts_with_icase(url, "http://"))
    return std::unexpected(std::string("only web addresses are opened"));
  return run_xdg_open(url);
}

std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return std::unexpected(std::string("not a folder"));
  return run_xdg_open(std::filesystem::absolute(folder).string());
}

}  // namespace tallyhawk::platform
