#pragma once
// SHA-256, ECDSA P-256 signature checks and the system's random numbers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tallyhawk::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  std::array<std::uint8_t, 32> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether `signature` (r and s, 32 bytes each, big-endian) is a valid ECDSA P-256 signature of
// `sha256` under `public_key` (an uncompressed point: 0x04, X, Y). False for a key that is not a
// point on the curve.
bool verify_p256_signature(std::string_view public_key, const std::array<std::uint8_t, 32>& sha256,
                           const std::array<std::uint8_t, 64>& signature);

// Bytes from the system's cryptographically secure generator.
std::string random_bytes(std::size_t count);

}  // namespace tallyhawk::platform
