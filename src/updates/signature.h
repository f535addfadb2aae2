#pragma once
// Proof that a build comes from its publisher: "{build}.sig" beside it on the site is an ECDSA
// P-256 signature over the build's SHA-256 (DER, as `openssl dgst -sha256 -sign` writes it), made
// with a key whose public half is compiled into the program. The checksum file beside it only
// proves that the download is whole; the site that serves both could be anyone's.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tallyhawk::updates {

// r and s, 32 bytes each, big-endian, from a strict DER ECDSA-Sig-Value for a P-256 key; nothing
// for anything else (a wrong length, a long form where the short one fits, a negative or
// zero-padded integer, bytes after the end).
std::optional<std::array<std::uint8_t, 64>> p256_signature_from_der(std::string_view der);

// Whether `der_signature` signs `sha256` (the build's digest) under one of `keys` (uncompressed
// points in hexadecimal).
bool signed_by_one_of(std::span<const std::string_view> keys, const std::array<std::uint8_t, 32>& sha256,
                      std::string_view der_signature);

}  // namespace tallyhawk::updates
