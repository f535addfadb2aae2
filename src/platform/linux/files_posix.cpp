#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace tallyhawk::platform {

namespace {
std::string errno_text(int err) {
  return std::strerror(err);
}

Status write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

Status sync_directory_of(const std::filesystem::path& path) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(errno_text(err));
  return {};
}
}  // namespace

Status create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_directories(dir.parent_path()); !parent) return parent;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(std::string("not a directory"));
  return {};
}

Status write_private_file(const std::filesystem::path& path, std::string_view bytes, bool durable) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto written = write_all(fd, bytes);
  if (written && durable && ::fsync(fd) != 0) written = std::unexpected(errno_text(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text(errno));
  return written;
}

Status append_private_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto written = write_all(fd, bytes);
  ::close(fd);
  return written;
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to, bool durable) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
  if (durable) return sync_directory_of(to);
  return {};
}

std::expected<void, ExclusiveCreateError> create_new_private_file(const std::filesystem::path& path,
                                                                  std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(ExclusiveCreateError{errno == EEXIST, errno_text(errno)});
  auto written = write_all(fd, bytes);
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return std::unexpected(ExclusiveCreateError{false, written.error()});
  }
  return {};
}

std::string describe_error(const std::error_code& ec) {
  return ec.message();
}

}  // namespace tallyhawk::platform
