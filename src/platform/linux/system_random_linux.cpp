/*
 * Fills a string from the kernel's generator, asking again for the rest when a call delivers fewer
 * bytes than requested.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "platform/system_random.h"

namespace tallyhawk::platform {

std::expected<std::string, std::string> system_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered bytes; filled is unchanged.
      if (errno == EINTR) continue;
      return std::unexpected(std::string("getrandom: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace tallyhawk::platform
