#pragma once
// The public keys a self-update trusts, compiled into the program: each an uncompressed P-256
// point (65 bytes) in lower-case hexadecimal.

#include <span>
#include <string_view>

namespace tallyhawk::updates {

std::span<const std::string_view> trusted_update_keys();

}  // namespace tallyhawk::updates
