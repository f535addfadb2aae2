/*
 * Fills a string of the requested length from the system's preferred generator, at most 1 MiB per
 * call, and returns it only when it is complete; a count of zero gives an empty string without any
 * call.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

#include "platform/system_random.h"

namespace tallyhawk::platform {

std::expected<std::string, std::string> system_random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(count - filled, 1u << 20));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + filled), chunk,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Negative NTSTATUS values are failures; the partly filled string is then dropped.
    if (status < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "BCryptGenRandom: 0x%08lx", static_cast<unsigned long>(status));
      return std::unexpected(std::string(text));
    }
    filled += chunk;
  }
  return bytes;
}

}  // namespace tallyhawk::platform
