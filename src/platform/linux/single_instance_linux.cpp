// The lock is an exclusive flock on a file inside the data directory. Every running copy, lock
// holder or not, binds its own abstract datagram socket whose name carries a digest of the data
// directory, the copy's process id and random bytes, so a newcomer can find all of them in
// /proc/net/unix and ask each one to quit, and nobody can take a copy's name before it does. Abstract names have no length limit tied to a folder and no file to go stale, but
// they also have no file permissions: the listener accepts a request only with this user's
// credentials attached, and a name counts as a copy only when the process its name gives is this
// user's and holds that very socket (anyone could bind a name that carries one of our process ids).

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/single_instance.h"
#include "platform/system_random.h"

namespace tallyhawk::platform {

namespace {
// "Local\name" names a session-local object; the file takes the part after the last backslash.
std::string object_name(const std::string& name) {
  const auto slash = name.find_last_of('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The same data directory reached through a symbolic link or a relative path is the same key.
std::string directory_digest(const std::filesystem::path& dir) {
  std::error_code ec;
  auto key = std::filesystem::weakly_canonical(dir, ec);
  if (ec) key = std::filesystem::absolute(dir, ec).lexically_normal();
  Sha256 sha;
  sha.update(key.string());
  const auto digest = sha.finish();
  // Half the digest keeps the name well inside the 107 bytes an abstract address may hold.
  return text::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 16));
}

bool fill_abstract_address(const std::string& name, sockaddr_un& addr, socklen_t& length) {
  if (name.size() + 1 > sizeof(addr.sun_path)) return false;
  addr = {};
  addr.sun_family = AF_UNIX;
  // The leading zero byte makes the name abstract; the length, not a terminator, ends it.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

class LinuxInstanceLock final : public InstanceLock {
 public:
  LinuxInstanceLock(const std::string& name, const std::string& message_name,
                    const std::filesystem::path& dir)
      : message_name_(message_name),
        lock_path_(dir / (object_name(name) + ".lock")),
        channel_prefix_(object_name(name) + "-" + directory_digest(dir) + "-") {
    static std::atomic<unsigned> serial{0};
    // The serial keeps two locks of one process apart; the program has one, tests have several.
    // The random part keeps the name from being guessed: another user who binds the names a copy
    // would take next would leave it with no way to be asked to quit.
    own_name_ = channel_prefix_ + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    if (auto random = system_random_bytes(8))
      own_name_ += "-" + text::to_hex(*random);
  }

  ~LinuxInstanceLock() override {
    if (listener_.joinable()) {
      const char stop = 0;
      (void)!::write(stop_pipe_[1], &stop, 1);
      listener_.join();
    }
    for (const int fd : {stop_pipe_[0], stop_pipe_[1], socket_fd_, lock_fd_})
      if (fd >= 0) ::close(fd);
  }

  Claim claim() override {
    if (lock_fd_ < 0) lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) {
      become_reachable();
      return Claim::failed;
    }
    take_turn();
    become_reachable();
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      if (!other_copies().empty()) return Claim::held_by_other;
      end_turn();
      return Claim::owned;
    }
    if (errno == EWOULDBLOCK) return Claim::held_by_other;
    end_turn();
    return Claim::failed;
  }

  bool wait(std::chrono::milliseconds timeout) override {
    end_turn();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (lock_fd_ >= 0) {
      if (!locked_) {
        if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
          locked_ = true;
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
          return false;
        }
      }
      if (locked_ && all_asked_have_gone()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool send_quit_request(int kind) override {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const std::string payload = message_name_ + " " + std::to_string(kind);
    bool reached = false;
    for (const auto& name : other_copies()) {
      sockaddr_un addr;
      socklen_t length = 0;
      if (!fill_abstract_address(name, addr, length)) continue;
      const auto sent = ::sendto(fd, payload.data(), payload.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&addr), length);
      if (sent == static_cast<ssize_t>(payload.size())) {
        reached = true;
        asked_.push_back(name);
      }
    }
    ::close(fd);
    end_turn();
    return reached;
  }

  bool listen(std::function<void(int kind)> on_request) override {
    end_turn();
    become_reachable();
    if (socket_fd_ < 0 || listener_.joinable()) return false;
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) return false;
    (void)quit_request();  // what came before is handed over first
    std::vector<int> kept;
    {
      std::lock_guard g(requests_mutex_);
      kept.swap(kept_);
    }
    for (const int kind : kept) on_request(kind);
    listener_ = std::thread([this, on_request = std::move(on_request)] { receive(on_request); });
    return true;
  }

  // Copies ask only the copies they find at their turn, which came before them: every request
  // here is from a newer copy. Until the listener runs, the socket is read here and its requests
  // kept for it.
  std::optional<int> quit_request() const override {
    std::lock_guard g(requests_mutex_);
    if (!listener_.joinable() && socket_fd_ >= 0) {
      while (const auto kind = read_request(false)) {
        if (*kind >= 0) kept_.push_back(*kind);
      }
    }
    return first_request_;
  }

 private:
  // Copies that start together take turns from binding their name to sending their requests, so
  // that the later one sees the earlier one and not both ask each other to quit. The turn is a
  // lock on the first byte of the lock file, apart from the flock on the whole; a copy stopped in
  // its turn holds the others up only briefly.
  void take_turn() {
    struct flock turn {};
    turn.l_type = F_WRLCK;
    turn.l_whence = SEEK_SET;
    turn.l_len = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::fcntl(lock_fd_, F_OFD_SETLK, &turn) != 0) {
      if ((errno != EAGAIN && errno != EACCES && errno != EINTR) ||
          std::chrono::steady_clock::now() >= deadline)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    in_turn_ = true;
  }

  void end_turn() {
    if (!in_turn_) return;
    struct flock turn {};
    turn.l_type = F_UNLCK;
    turn.l_whence = SEEK_SET;
    turn.l_len = 1;
    (void)::fcntl(lock_fd_, F_OFD_SETLK, &turn);
    in_turn_ = false;
  }

  void become_reachable() {
    if (socket_fd_ >= 0) return;
    sockaddr_un addr;
    socklen_t length = 0;
    if (!fill_abstract_address(own_name_, addr, length)) return;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      unreachable_ = std::string("no socket: ") + std::strerror(errno);
      return;
    }
    // Set before the name exists, so that every request that can arrive carries its sender's credentials.
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
      unreachable_ = std::string("its socket cannot be bound: ") + std::strerror(errno);
      ::close(fd);
      return;
    }
    unreachable_.reset();
    socket_fd_ = fd;
  }

 public:
  std::optional<std::string> unreachable() const override { return unreachable_; }

 private:

  void receive(const std::function<void(int kind)>& on_request) const {
    for (;;) {
      pollfd fds[2] = {{socket_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      const auto kind = read_request(true);
      if (!kind) return;
      if (*kind < 0) continue;
      {
        std::lock_guard g(requests_mutex_);
        if (!first_request_) first_request_ = *kind;
      }
      on_request(*kind);
    }
  }

  // One datagram: its kind, -1 for anything that is no request of this user, none when nothing
  // is waiting (or the socket failed, when `blocking_reader`).
  std::optional<int> read_request(bool blocking_reader) const {
    const std::string prefix = message_name_ + " ";
    for (;;) {
      char buffer[256];
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      iovec iov{buffer, sizeof(buffer)};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      const ssize_t n = ::recvmsg(socket_fd_, &msg, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN && blocking_reader) return -1;
        return std::nullopt;
      }
      if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || !sent_by_this_user(msg)) return -1;
      const std::string_view text(buffer, static_cast<size_t>(n));
      if (text.size() != prefix.size() + 1 || !text.starts_with(prefix)) return -1;
      const char kind = text.back();
      if (kind < '0' || kind > '9') return -1;
      if (!blocking_reader) {
        if (!first_request_) first_request_ = kind - '0';
      }
      return kind - '0';
    }
  }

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

  // The names of the other copies of this data directory that run as this user. Anyone may bind
  // an abstract name, with any process id in it; one that is not held by the process it names,
  // running as this user, is neither asked nor waited for.
  std::vector<std::string> other_copies() const {
    std::vector<std::string> found;
    std::ifstream table("/proc/net/unix");
    std::string line;
    const std::string wanted = "@" + channel_prefix_;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string field, inode, path;
      for (int i = 0; i < 8 && fields >> field; ++i) {
        if (i == 6) inode = field;
        if (i == 7) path = field;
      }
      if (!path.starts_with(wanted)) continue;
      const std::string name = path.substr(1);
      if (name == own_name_ || std::ranges::find(found, name) != found.end()) continue;
      const std::string_view rest = std::string_view(name).substr(channel_prefix_.size());
      unsigned long pid = 0;
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
      if (ec != std::errc{} || end == rest.data()) continue;
      if (real_uid_of(pid) != ::getuid() || !holds_socket(pid, inode)) continue;
      found.push_back(name);
    }
    return found;
  }

  // The real user, as a request's credentials would carry it; unlike the owner of /proc/{pid} it
  // stays that user's when the process is not dumpable.
  static std::optional<uid_t> real_uid_of(unsigned long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("Uid:")) continue;
      std::istringstream fields(line.substr(4));
      unsigned long uid = 0;
      if (fields >> uid) return static_cast<uid_t>(uid);
      return std::nullopt;
    }
    return std::nullopt;
  }

  // Whether the process has the socket with this inode open: the proof that the name is its own.
  static bool holds_socket(unsigned long pid, const std::string& inode) {
    const std::string wanted = "socket:[" + inode + "]";
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
      const auto target = std::filesystem::read_symlink(it->path(), ec);
      if (!ec && target.native() == wanted) return true;
      ec.clear();
    }
    return false;
  }

  bool all_asked_have_gone() const {
    if (asked_.empty()) return true;
    const auto running = other_copies();
    return std::ranges::none_of(
        asked_, [&](const std::string& name) { return std::ranges::find(running, name) != running.end(); });
  }

  std::string message_name_;
  std::filesystem::path lock_path_;
  std::string channel_prefix_;
  std::string own_name_;
  std::optional<std::string> unreachable_;
  int lock_fd_ = -1;
  bool locked_ = false;
  bool in_turn_ = false;
  int socket_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::thread listener_;
  std::vector<std::string> asked_;
  mutable std::mutex requests_mutex_;
  mutable std::vector<int> kept_;
  mutable std::optional<int> first_request_;
};
}  // namespace

std::unique_ptr<InstanceLock> make_instance_lock(const std::string& name, const std::string& message_name,
                                                 const std::filesystem::path& data_dir) {
  // A missing directory leaves the lock unclaimable, which start-up reports and survives.
  (void)create_private_directories(data_dir);
  return std::make_unique<LinuxInstanceLock>(name, message_name, data_dir);
}

}  // namespace tallyhawk::platform
