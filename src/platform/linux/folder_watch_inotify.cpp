/*
 * Watches one folder through inotify and hands what happens there to a callback on a thread of its
 * own. watch_folder makes the inotify descriptor and a stop pipe and gives both to an
 * InotifyWatch, whose thread sleeps in poll on the two until events arrive or the destructor
 * writes to the pipe. A batch of events from one read becomes at most one change event with the
 * paths it names, and a closed event is the last one delivered.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/folder_watch.h"

namespace tallyhawk::platform {

namespace {
// inotify does not descend: entries inside subfolders go unreported. IN_ONLYDIR makes adding the
// watch fail when the path is not a folder.
constexpr uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                           IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(int fd, int stop_read, int stop_write, std::filesystem::path folder,
               std::function<void(WatchEvent)> deliver)
      : fd_(fd), stop_read_(stop_read), stop_write_(stop_write) {
    thread_ = std::thread(
        [this, folder = std::move(folder), deliver = std::move(deliver)] { run(folder, deliver); });
  }

  // The descriptors close only after the join, because run polls them until it returns. The join
  // also waits for a callback in progress, so the callback must not destroy the watch.
  ~InotifyWatch() override {
    const char byte = 1;
    (void)!::write(stop_write_, &byte, 1);
    thread_.join();
    ::close(fd_);
    ::close(stop_read_);
    ::close(stop_write_);
  }

 private:
  void run(const std::filesystem::path& folder, const std::function<void(WatchEvent)>& deliver) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        deliver({WatchEvent::Kind::closed, {}, std::strerror(errno)});
        return;
      }
      // Stopping comes before reading, so events still queued at that moment are dropped.
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        deliver({WatchEvent::Kind::error, {}, std::strerror(errno)});
        continue;
      }
      WatchEvent change{WatchEvent::Kind::change, {}, {}};
      bool gone = false;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // len counts the name with its zero padding: a name padded to 16 bytes moves offset by 16
        // + 16 = 32.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          deliver({WatchEvent::Kind::error, {}, "too many changes at once - some were missed", true});
        }
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) gone = true;
        // Events about the folder itself carry no name. A path may appear more than once in a
        // batch.
        if (event->len > 0) change.paths.push_back(folder / event->name);
      }
      // Sent before closed, so that the last changes are not lost when the folder goes away.
      if (!change.paths.empty()) deliver(std::move(change));
      if (gone) {
        deliver({WatchEvent::Kind::closed, {}, {}});
        return;
      }
    }
  }

  int fd_;
  int stop_read_;
  int stop_write_;
  std::thread thread_;
};
}  // namespace

std::expected<std::unique_ptr<FolderWatch>, std::string> watch_folder(
    const std::filesystem::path& folder, std::function<void(WatchEvent)> deliver) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::inotify_add_watch(fd, folder.c_str(), kMask) < 0) {
    // Copied first, since close may overwrite errno.
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(error);
  }
  return std::make_unique<InotifyWatch>(fd, pipe_fds[0], pipe_fds[1], folder, std::move(deliver));
}

}  // namespace tallyhawk::platform
