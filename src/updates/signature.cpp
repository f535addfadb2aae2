/*
 * Turns a DER signature into the fixed 64 bytes of r and s that the platform's P-256 check takes,
 * then tries that check with one key after another until one accepts. The readers consume a shared
 * view from its front, so r, s and the test for leftover bytes must run in that order. Malformed
 * input ends as a plain false, the same answer as a signature that does not match.
 */
#include "updates/signature.h"

#include <string>

#include "platform/crypto.h"

namespace tallyhawk::updates {

namespace {

// One DER length; short form below 128, and the long form only where it is needed.
std::optional<std::size_t> read_length(std::string_view& in) {
  if (in.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(in[0]);
  in.remove_prefix(1);
  if (first < 0x80) return first;
  if (first != 0x81 || in.empty()) return std::nullopt;  // a P-256 signature is never 256 bytes long
  const auto length = static_cast<unsigned char>(in[0]);
  in.remove_prefix(1);
  if (length < 0x80) return std::nullopt;
  return length;
}

// A positive INTEGER of at most 32 bytes, right-aligned into `out`.
bool read_integer(std::string_view& in, std::uint8_t* out) {
  if (in.empty() || in[0] != 0x02) return false;
  in.remove_prefix(1);
  const auto length = read_length(in);
  if (!length || *length == 0 || *length > in.size()) return false;
  std::string_view value = in.substr(0, *length);
  in.remove_prefix(*length);
  if (static_cast<unsigned char>(value[0]) & 0x80) return false;  // negative
  if (value.size() > 1 && value[0] == 0 && !(static_cast<unsigned char>(value[1]) & 0x80))
    return false;  // padded where no sign bit needed it
  // Dropped before the size test, so 00 followed by 32 bytes still fits. A lone 00 becomes empty
  // here and is refused by the zero test below.
  if (value[0] == 0) value.remove_prefix(1);
  if (value.size() > 32) return false;
  bool zero = true;
  for (char c : value) zero = zero && c == 0;
  if (zero) return false;
  std::fill(out, out + 32, 0);
  // A 31-byte value starts at out + 1, leaving one leading zero byte.
  std::copy(value.begin(), value.end(), out + (32 - value.size()));
  return true;
}

// Lower-case digits only: an upper-case one gives nothing, and the key it belongs to is skipped.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

std::optional<std::array<std::uint8_t, 64>> p256_signature_from_der(std::string_view der) {
  if (der.empty() || der[0] != 0x30) return std::nullopt;
  der.remove_prefix(1);
  const auto length = read_length(der);
  if (!length || *length != der.size()) return std::nullopt;
  std::array<std::uint8_t, 64> rs{};
  if (!read_integer(der, rs.data()) || !read_integer(der, rs.data() + 32) || !der.empty()) return std::nullopt;
  return rs;
}

bool signed_by_one_of(std::span<const std::string_view> keys, const std::array<std::uint8_t, 32>& sha256,
                      std::string_view der_signature) {
  const auto rs = p256_signature_from_der(der_signature);
  if (!rs) return false;
  for (const auto key : keys) {
    const auto point = from_hex(key);
    // 65 bytes are the uncompressed point: one format byte, then x and y of 32 each. An unusable
    // key does not stop the search.
    if (point && point->size() == 65 && platform::verify_p256_signature(*point, sha256, *rs)) return true;
  }
  return false;
}

}  // namespace tallyhawk::updates
