#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
}

namespace devsite {

// Streaming SHA-256 so uploads of any size are digested chunk by chunk.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // 64 lower-case hexadecimal digits; the object is spent afterwards.
  std::string hex_digest();

 private:
  void* ctx_;
};

std::string sha256_hex(std::string_view data);

// An ECDSA signature (DER) over the SHA-256 of `data`, with the PEM private key `key_pem`; an
// empty `key_pem` signs with a key made for this one call (no program trusts it).
std::string sign_sha256(const std::string& key_pem, std::string_view data);
std::string hex_encode(std::string_view bytes);
// The RFC 7636 S256 challenge of a PKCE verifier: BASE64URL(SHA-256(verifier)) without padding.
std::string pkce_s256_challenge(std::string_view verifier);
// Empty optional-like result: returns false when the text is not even-length hex.
bool hex_decode(std::string_view hex, std::string& out);

// Random hexadecimal text from the system's cryptographic source.
std::string random_hex(std::size_t bytes);

std::string html_escape(std::string_view text);
std::string percent_encode(std::string_view text);

std::int64_t unix_ms_now();
std::int64_t unix_now();
// "2025-06-01T12:00:00Z"
std::string iso_time(std::int64_t unix_seconds);
// "2025-06-01" -> unix seconds at 00:00 UTC, or -1.
std::int64_t parse_date(std::string_view ymd);

std::string ascii_lower(std::string_view text);
// Lower case of every letter the C library knows a lower case for, in any
// script, so that name searches ignore case for Cyrillic, Greek and the rest
// as well. Bytes that are not UTF-8 stay as they are.
std::string fold_case(std::string_view text);

// Unix seconds of 00:00 on the date "YYYY-MM-DD" plus add_days, local time of
// the IANA zone; UTC when the zone is empty or unknown. -1 for a bad date.
std::int64_t zone_midnight(std::string_view ymd, std::string_view zone, int add_days = 0);
// Whether the system's time-zone database has this IANA name.
bool known_zone(std::string_view zone);

// A small solid-colour PNG; the colour is derived from the seed text so each
// image address looks different but stays the same between runs.
std::string make_png(std::string_view seed, int size = 32);

// Drops the TCP connection a request arrived on without writing an answer.
// The server library has no such operation, so the socket is found by its
// local and remote ports.
bool abort_connection(const httplib::Request& req);

}  // namespace devsite
