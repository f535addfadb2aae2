// SHA-256 and random bytes from CNG, the system's own cryptography.

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "platform/crypto.h"
#include "platform/system_random.h"

namespace tallyhawk::platform {

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // The algorithm provider is opened once and shared: opening it is the slow part.
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) h = nullptr;
    return h;
  }();
  if (algorithm == nullptr || ::BCryptCreateHash(algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() {
  if (state_->hash != nullptr) ::BCryptDestroyHash(state_->hash);
}

void Sha256::update(const void* data, std::size_t size) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    ::BCryptHashData(state_->hash, bytes, chunk, 0);
    bytes += chunk;
    size -= chunk;
  }
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

std::string random_bytes(std::size_t count) {
  auto bytes = system_random_bytes(count);
  if (!bytes) throw std::runtime_error("the system's random generator failed: " + bytes.error());
  return *bytes;
}

}  // namespace tallyhawk::platform
