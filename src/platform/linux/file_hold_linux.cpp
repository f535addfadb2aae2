// On Windows the game's open handle makes other opens of temp.rec fail. On Linux a
// writer does not block readers, so ask the kernel instead: a read lease cannot be
// taken while any process has the file open for writing.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/file_hold.h"

namespace tallyhawk::platform {

namespace {
void ignore_lease_break(int) {}

// Holding a lease, even for a moment, makes this process the one the kernel tells when
// another opens the file for writing, and it tells with SIGIO, whose default action ends
// the process. A handler (not SIG_IGN, which children would inherit) makes it harmless.
void survive_lease_breaks() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction action {};
    action.sa_handler = ignore_lease_break;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGIO, &action, nullptr);
  });
}

// Where leases are not available (another owner, some file systems), look through the
// open files of the processes we may inspect.
bool open_for_writing_by_any_process(const std::filesystem::path& path) {
  std::error_code ec;
  const auto target = std::filesystem::canonical(path, ec);
  if (ec) return false;
  // Processes come and go during the walk: every step reports errors instead of throwing.
  std::filesystem::directory_iterator procs("/proc", ec);
  for (; !ec && procs != std::filesystem::directory_iterator(); procs.increment(ec)) {
    const auto& proc = *procs;
    const auto pid = proc.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fd_ec;
    std::filesystem::directory_iterator fds(proc.path() / "fd", fd_ec);
    for (; !fd_ec && fds != std::filesystem::directory_iterator(); fds.increment(fd_ec)) {
      const auto& fd = *fds;
      std::error_code link_ec;
      if (std::filesystem::read_symlink(fd.path(), link_ec) != target || link_ec) continue;
      const auto info_path = proc.path() / "fdinfo" / fd.path().filename();
      const int info = ::open(info_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (info < 0) continue;
      char buffer[512];
      const ssize_t n = ::read(info, buffer, sizeof(buffer) - 1);
      ::close(info);
      if (n <= 0) continue;
      buffer[n] = '\0';
      const char* flags = std::strstr(buffer, "flags:");
      if (flags == nullptr) continue;
      const long value = std::strtol(flags + 6, nullptr, 8);
      if ((value & O_ACCMODE) != O_RDONLY) return true;
    }
  }
  return false;
}
}  // namespace

bool is_held_by_writer(const std::filesystem::path& path) {
  survive_lease_breaks();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const int rc = ::fcntl(fd, F_SETLEASE, F_RDLCK);
  const int err = errno;
  if (rc == 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  if (rc == 0) return false;
  if (err == EAGAIN) return true;
  return open_for_writing_by_any_process(path);
}

}  // namespace tallyhawk::platform
