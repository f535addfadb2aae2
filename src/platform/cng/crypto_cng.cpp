// SHA-256 and random bytes from CNG, the system's own cryptography.

#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <stdexcept>

#include "platform/crypto.h"
#include "platform/system_random.h"

namespace tallyhawk::platform {

// Keeps the CNG handle out of crypto.h. The handle stays null until BCryptCreateHash succeeds.
struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // The algorithm provider is opened once and shared: opening it is the slow part.
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    // A negative NTSTATUS means failure. The null result is kept in the static, so after a failed
    // open every later construction throws without trying again.
    if (::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) h = nullptr;
    return h;
  }();
  if (algorithm == nullptr || ::BCryptCreateHash(algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() {
  if (state_->hash != nullptr) ::BCryptDestroyHash(state_->hash);
}

// CNG takes the length as a 32-bit ULONG, so larger input goes in pieces of at most 1 GiB: 2.5 GiB
// becomes 1, 1 and 0.5. The cast only satisfies CNG's non-const parameter. Size 0 makes no call.
void Sha256::update(const void* data, std::size_t size) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    ::BCryptHashData(state_->hash, bytes, chunk, 0);
    bytes += chunk;
    size -= chunk;
  }
}

// Ends the hash. It was created without the reusable flag, so call this once, after the last
// update.
std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

bool verify_p256_signature(std::string_view public_key, const std::array<std::uint8_t, 32>& sha256,
                           const std::array<std::uint8_t, 64>& signature) {
  // 65 bytes are the 0x04 marker plus 32 each for X and Y.
  if (public_key.size() != 65 || public_key[0] != 0x04) return false;
  static BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (::BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0) h = nullptr;
    return h;
  }();
  if (algorithm == nullptr) return false;
  // CNG's own blob: a header, then X and Y; the signature is r and s as they are.
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
  // 32 is the length of one coordinate. The blob ends up as 8 header bytes plus 64 key bytes, the
  // marker being dropped.
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  blob.append(public_key.substr(1));
  BCRYPT_KEY_HANDLE key = nullptr;
  if (::BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                            reinterpret_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()), 0) < 0)
    return false;
  // Copies, because CNG wants non-const pointers.
  auto digest = sha256;
  auto rs = signature;
  const NTSTATUS status = ::BCryptVerifySignature(key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                                  rs.data(), static_cast<ULONG>(rs.size()), 0);
  ::BCryptDestroyKey(key);
  // A signature that does not match and a failed call both give a negative status, hence false.
  return status >= 0;
}

// Throws on failure, so a caller never goes on with missing random bytes.
std::string random_bytes(std::size_t count) {
  auto bytes = system_random_bytes(count);
  if (!bytes) throw std::runtime_error("the system's random generator failed: " + bytes.error());
  return *bytes;
}

}  // namespace tallyhawk::platform
