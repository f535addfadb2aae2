/*
 * Creates, writes, appends to, flushes and renames files through POSIX calls, handing back the
 * system's error text on failure. The writers share one loop that copes with partial writes.
 * Durability takes two steps: fsync on the file secures its content, and fsync on its folder
 * secures a new or changed name. write_private_file does only the first, so a durable replacement
 * writes a temporary file with it and then calls replace_file. Error numbers are saved before any
 * cleanup call that could overwrite them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace tallyhawk::platform {

namespace {
std::string errno_text(int err) {
  return std::strerror(err);
}

// On failure `written` still receives the count that went out, which lets an append take back its
// torn part. Empty input succeeds without a system call.
Status write_all(int fd, std::string_view bytes, size_t* written = nullptr) {
  size_t done = 0;
  while (done < bytes.size()) {
    // The kernel may take less than asked: of 5000 bytes it may accept 4096, and the next round
    // sends the remaining 904. An interrupted call is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written != nullptr) *written = done;
      return std::unexpected(errno_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return {};
}

// A bare file name has no parent, so the current directory is synced for it.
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

// Climbs to the nearest existing folder, then creates the missing ones from the top down. Only new
// folders get mode 0700; existing ones keep theirs.
Status create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  // The root is its own parent, so the second test ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_directories(dir.parent_path()); !parent) return parent;
  }
  // Another process may create the folder first, so EEXIST is no failure by itself; the check
  // below tells a folder from a file of that name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(std::string("not a directory"));
  return {};
}

// The old content is gone once the file is open, so callers who need it until the new one is
// complete write elsewhere and rename. Mode 0600 applies only to a file created here.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes, bool durable) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto written = write_all(fd, bytes);
  if (written && durable && ::fsync(fd) != 0) written = std::unexpected(errno_text(errno));
  // Some file systems report a failed write only at close. An earlier error is kept, as it is
  // nearer the cause.
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text(errno));
  return written;
}

Status append_private_file(const std::filesystem::path& path, std::string_view bytes, bool durable) {
  // Asked before the open, which creates the file: only a new name needs its folder synced
  // afterwards.
  const bool existed = ::access(path.c_str(), F_OK) == 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  size_t done = 0;
  auto written = write_all(fd, bytes, &done);
  if (!written && done > 0) {
    // A full disk took only the beginning: without it the next append would be glued to a torn
    // line. Our bytes are the file's last ones unless another process appended in between.
    struct stat st{};
    // If 30 of 50 bytes reached a file of 100, its size is now 130 and it is cut back to 100. The
    // write error is still returned.
    if (::fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= done)
      (void)!::ftruncate(fd, st.st_size - static_cast<off_t>(done));
  }
  if (written && durable && ::fsync(fd) != 0) written = std::unexpected(errno_text(errno));
  ::close(fd);
  if (written && durable && !existed) written = sync_directory_of(path);
  return written;
}

// fsync works on the file, not the descriptor, so this also flushes what was written through other
// descriptors.
Status flush_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(errno_text(err));
  return {};
}

// The rename swaps the name in one step, so readers see the old file or the new one. Both paths
// must be on one file system, and the content of `from` should be flushed beforehand.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to, bool durable) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_text(errno));
  if (durable) return sync_directory_of(to);
  return {};
}

std::expected<void, ExclusiveCreateError> create_new_private_file(const std::filesystem::path& path,
                                                                  std::string_view bytes) {
  // Two threads of this process may create the same name at once; each needs its own temporary.
  static std::atomic<unsigned> serial{0};
  // The temporary sits in the target's folder because a hard link cannot cross file systems.
  // Process id and serial keep names apart, as in .a.rec.part-812-0.
  const auto temp = path.parent_path() / ("." + path.filename().string() + ".part-" + std::to_string(::getpid()) +
                                          "-" + std::to_string(serial.fetch_add(1)));
  if (auto written = write_private_file(temp, bytes, true); !written) {
    ::unlink(temp.c_str());
    return std::unexpected(ExclusiveCreateError{false, written.error()});
  }
  // Given its name without replacing anything: a second link fails when the name is taken.
  if (::link(temp.c_str(), path.c_str()) == 0) {
    ::unlink(temp.c_str());
    if (auto synced = sync_directory_of(path); !synced) return std::unexpected(ExclusiveCreateError{false, synced.error()});
    return {};
  }
  const int err = errno;
  ::unlink(temp.c_str());
  if (err == EEXIST) return std::unexpected(ExclusiveCreateError{true, errno_text(err)});
  // Only these errors suggest that links are unsupported here; anything else is final.
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS)
    return std::unexpected(ExclusiveCreateError{false, errno_text(err)});
  // File systems without hard links (FAT, some network shares): an exclusive create, written in place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(ExclusiveCreateError{errno == EEXIST, errno_text(errno)});
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(errno_text(errno));
  ::close(fd);
  // O_EXCL proved that this call created the file, so removing the incomplete one takes nobody
  // else's and frees the name for another try.
  if (!written) {
    ::unlink(path.c_str());
    return std::unexpected(ExclusiveCreateError{false, written.error()});
  }
  return {};
}

// The caller closes the stream; null means the open failed.
std::FILE* open_for_reading(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "rb");
}

std::string describe_error(const std::error_code& ec) {
  return ec.message();
}

}  // namespace tallyhawk::platform
