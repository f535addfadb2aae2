// The single-instance lock is an exclusive flock on a file in the session folder; the
// quit request is a datagram to a Unix socket beside it, accepted only from this user.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/single_instance.h"
#include "platform/system.h"

namespace tallyhawk::platform {

namespace {
// "Local\name" names a session-local object; the file takes the part after the last backslash.
std::string object_name(const std::string& name) {
  const auto slash = name.find_last_of('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

class LinuxInstanceLock final : public InstanceLock {
 public:
  LinuxInstanceLock(const std::string& name, const std::string& message_name, std::filesystem::path dir)
      : message_name_(message_name),
        lock_path_(dir / (object_name(name) + ".lock")),
        socket_path_(dir / (object_name(name) + ".sock")) {}

  // The program keeps its lock for the life of the process; the lock ends with the object.
  ~LinuxInstanceLock() override {
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  Claim claim() override {
    if (lock_fd_ < 0) lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return Claim::failed;
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return Claim::owned;
    return errno == EWOULDBLOCK ? Claim::held_by_other : Claim::failed;
  }

  bool wait(std::chrono::milliseconds timeout) override {
    if (lock_fd_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EWOULDBLOCK && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  bool send_quit_request(int kind) override {
    sockaddr_un addr{};
    if (!fill_address(addr)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const std::string payload = message_name_ + " " + std::to_string(kind);
    const auto sent =
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::close(fd);
    return sent == static_cast<ssize_t>(payload.size());
  }

  bool listen(std::function<void(int kind)> on_request) override {
    sockaddr_un addr{};
    if (!fill_address(addr)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A socket left by an instance that ended is stale; only the lock holder listens.
    ::unlink(socket_path_.c_str());
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::umask(old_mask);
    const int on = 1;
    if (bound != 0 || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
      ::close(fd);
      return false;
    }
    std::thread([fd, prefix = message_name_ + " ", on_request = std::move(on_request)] {
      for (;;) {
        char buffer[256];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{buffer, sizeof(buffer)};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (!sent_by_this_user(msg)) continue;
        const std::string_view text(buffer, static_cast<size_t>(n));
        if (text.size() != prefix.size() + 1 || text.substr(0, prefix.size()) != prefix) continue;
        const char kind = text.back();
        if (kind >= '0' && kind <= '9') on_request(kind - '0');
      }
    }).detach();
    return true;
  }

 private:
  static bool sent_by_this_user(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof(cred));
        return cred.uid == ::getuid();
      }
    }
    return false;
  }

  bool fill_address(sockaddr_un& addr) const {
    const std::string path = socket_path_.string();
    if (path.size() >= sizeof(addr.sun_path)) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
  }

  std::string message_name_;
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
};
}  // namespace

std::unique_ptr<InstanceLock> make_instance_lock(const std::string& name, const std::string& message_name,
                                                 const std::filesystem::path& fallback_dir) {
  std::filesystem::path dir = fallback_dir;
  if (auto runtime = runtime_dir()) dir = *runtime;
  return std::make_unique<LinuxInstanceLock>(name, message_name, dir);
}

}  // namespace tallyhawk::platform
