/*
 * Stateless helpers, mostly free functions, for hashing and signing, text encoding and escaping,
 * dates and time zones, generated images and sockets. Hex text is the common currency: the hash
 * class yields it, and the PKCE and PNG code decodes it back to raw bytes before use. Failures
 * show in three ways: exceptions where OpenSSL cannot deliver, false from the checks and the hex
 * decoder, and -1 from the date parsers. Two pieces of state outlive a call: the lock around the
 * TZ switch and the locale object used for case folding.
 */
#include "util.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <zlib.h>

#include <httplib.h>
#include <locale.h>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace devsite {

// The context is stored as an untyped pointer, so each method casts it back to the OpenSSL type.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot initialise SHA-256");
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::update(const void* data, std::size_t size) {
  // Data may arrive in any number of pieces; the digest depends only on their concatenation.
  if (size > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

// Finalising ends the hash, so call this once and after the last update. The context must be
// initialised again, as the constructor does, before it can take more data.
std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &length);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string sha256_hex(std::string_view data) {
  Sha256 sha;
  sha.update(data.data(), data.size());
  return sha.hex_digest();
}

// Signs with the private key in the PEM text, or with a fresh P-256 key when that text is empty.
// The fresh key is freed on return, so its signature cannot be checked later against a key the
// caller holds.
std::string sign_sha256(const std::string& key_pem, std::string_view data) {
  EVP_PKEY* key = nullptr;
  if (key_pem.empty()) {
    key = EVP_EC_gen("P-256");
  } else {
    // The BIO reads the string's own memory without copying it, so key_pem must stay unchanged
    // until the key is parsed.
    BIO* in = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    key = in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
  }
  if (key == nullptr) throw std::runtime_error("cannot read the signing key");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string signature;
  std::size_t length = 0;
  // With a null output buffer, EVP_DigestSign only reports the largest size the signature can
  // have; the second call does the signing.
  bool ok = ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size()) == 1;
  if (ok) {
    signature.resize(length);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                        reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    // The real signature may be shorter than that bound. An ECDSA one in DER form varies, for
    // example 70 or 71 bytes where 72 were reserved, and leftover zero bytes would corrupt it.
    signature.resize(length);
  }
  // Both objects are released before the throw, so the failure path frees them too.
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("cannot sign");
  return signature;
}

// The challenge is unpadded base64url over the 32 raw digest bytes, hence the hex decoding first.
// Base64 gives 44 characters ending in one "=", and stripping that leaves 43.
std::string pkce_s256_challenge(std::string_view verifier) {
  std::string digest;
  hex_decode(sha256_hex(verifier), digest);
  unsigned char encoded[64];
  const int n = EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(digest.data()),
                                static_cast<int>(digest.size()));
  std::string out(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // Standard base64 and the URL alphabet differ in just these two characters.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a byte of 0x80 or more in a signed char would give a negative table
  // index. 0xAF becomes "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Clears out first, so hex must not be a view into out. Odd length leaves out empty, while a bad
// digit leaves the bytes decoded before it: "0aZZ" returns false with one byte in out.
bool hex_decode(std::string_view hex, std::string& out) {
  out.clear();
  if (hex.size() % 2 != 0) return false;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = hex_value(hex[i]);
    int lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// The argument counts random bytes, not characters: 16 gives a string of 32.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no system randomness");
  }
  return hex_encode(raw);
}

// Both quote characters are replaced, so the result also fits inside a quoted attribute. A single
// pass means the "&" of an entity just written is not escaped again.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Works on bytes, so a multi-byte UTF-8 character becomes several escapes. "/" and space are
// encoded too: "a b/c" gives "a%20b%2Fc", which makes this fit for one path segment or query
// value, not a whole URL.
std::string percent_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
    }
  }
  return out;
}

std::int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t unix_now() {
  return unix_ms_now() / 1000;
}

std::string iso_time(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

namespace {
bool split_date(std::string_view ymd, std::tm& tm) {
  int y = 0, m = 0, d = 0;
  std::string text(ymd);
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return false;
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  // Clearing the whole struct sets the time fields to zero, so the date means midnight. On failure
  // the caller's tm is left untouched.
  tm = std::tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  return true;
}

// glibc honours the same TZDIR override, so the zone check looks where the conversion will look.
std::string zoneinfo_dir() {
  const char* dir = std::getenv("TZDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
}
}  // namespace

// Returns UTC midnight, a multiple of 86400 ("1970-01-02" gives 86400), so -1 cannot be mistaken
// for a date.
std::int64_t parse_date(std::string_view ymd) {
  std::tm tm{};
  if (!split_date(ymd, tm)) return -1;
  return static_cast<std::int64_t>(timegm(&tm));
}

bool known_zone(std::string_view zone) {
  if (zone.empty() || zone.front() == '/' || zone.find("..") != std::string_view::npos) return false;
  for (char c : zone) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
              c == '_' || c == '-' || c == '+';
    if (!ok) return false;
  }
  // A directory such as "America" is no zone; a zone file starts with "TZif".
  std::ifstream in(zoneinfo_dir() + "/" + std::string(zone), std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::string_view(magic, 4) == "TZif";
}

std::int64_t zone_midnight(std::string_view ymd, std::string_view zone, int add_days) {
  std::tm tm{};
  if (!split_date(ymd, tm)) return -1;
  // Moving the calendar day, rather than adding 86400 seconds, still lands on midnight when a
  // clock change makes a day 23 or 25 hours long. Overflow is normalised later: January 31 plus 1
  // is day 32, which becomes February 1.
  tm.tm_mday += add_days;
  // An unknown zone falls back to UTC midnight instead of failing.
  if (!known_zone(zone)) return static_cast<std::int64_t>(timegm(&tm));
  // The C library converts local times only for the zone in TZ. Nothing else in
  // this program reads local time (every other conversion is UTC), so switching
  // TZ under a lock and back is safe here.
  static std::mutex tz_mutex;
  std::lock_guard lock(tz_mutex);
  const char* old = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv. The optional keeps
  // an unset TZ apart from an empty one, since the C library treats them differently.
  std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  setenv("TZ", (":" + std::string(zone)).c_str(), 1);
  tzset();
  // -1 lets mktime decide whether summer time applies. Berlin midnight on 2024-07-01 is 22:00 UTC
  // the day before; with the zero left by split_date it would come out as 23:00.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  return static_cast<std::int64_t>(t);
}

// Bytes outside A-Z pass through, so UTF-8 sequences stay intact and the length does not change.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {
// Appends the UTF-8 form of a code point.
void put_utf8(std::string& out, std::uint32_t cp) {
  // Each branch spreads the bits over a lead byte and six-bit continuation bytes: 0xE9 becomes C3
  // A9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one well-formed UTF-8 sequence at text[i]; returns its length, 0 when malformed.
std::size_t take_utf8(std::string_view text, std::size_t i, std::uint32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  // The lead byte's high bits give the length. A stray continuation byte, or one from 0xF8 up,
  // matches no pattern and counts as malformed.
  std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, this holds the smallest code point that needs so many bytes. It rejects
  // overlong forms: C0 AF decodes to 0x2F, below 0x80. Surrogates are refused as well.
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}
}  // namespace

std::string fold_case(std::string_view text) {
  // The UTF-8 locale's own case table, used through a locale object of our own so the
  // process-wide locale stays "C".
  static const locale_t utf8 = [] {
    // Systems spell this locale name differently, so two forms are tried. If neither opens, only
    // ASCII letters and the final sigma are folded.
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l != static_cast<locale_t>(nullptr)
               ? l
               : newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
  }();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    std::size_t length = take_utf8(text, i, cp);
    if (length == 0) {
      // A malformed byte is copied as it is and decoding resumes at the next one, so bad input is
      // kept rather than dropped.
      out.push_back(text[i++]);
      continue;
    }
    i += length;
    if (cp >= 'A' && cp <= 'Z') {
      cp += 'a' - 'A';
    } else if (cp >= 0x80 && utf8 != static_cast<locale_t>(nullptr)) {
      cp = static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    }
    if (cp == 0x3C2) cp = 0x3C3;  // final sigma matches sigma
    put_utf8(out, cp);
  }
  return out;
}

namespace {
void put_be32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

// The length field counts the data alone, while the checksum covers the four type letters and the
// data.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}
}  // namespace

// Draws a square in one colour taken from the seed's hash, so equal seeds give equal images. The
// first six hex digits decode to the three RGB bytes.
std::string make_png(std::string_view seed, int size) {
  std::string digest = sha256_hex(seed);
  std::string rgb;
  hex_decode(std::string_view(digest).substr(0, 6), rgb);

  // Each row is one filter byte plus three bytes per pixel: size 2 gives 2 * (1 + 6) = 14 bytes.
  std::string raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back('\0');  // filter type "none"
    for (int x = 0; x < size; ++x) raw += rgb;
  }
  // compressBound gives the worst case for the buffer; compress then overwrites packed_size with
  // the real length, to which the string is cut.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(packed_size);

  std::string header;
  put_be32(header, static_cast<std::uint32_t>(size));
  put_be32(header, static_cast<std::uint32_t>(size));
  // The explicit length is needed because the literal contains zero bytes, at which a plain C
  // string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

namespace {
int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}
}  // namespace

// Finds the request's socket by walking this process's open descriptors under /proc and comparing
// port numbers, then shuts it down. Returns false when the directory cannot be opened or no socket
// matches.
bool abort_connection(const httplib::Request& req) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not wholly numeric, such as "." and "..".
    if (end == entry->d_name || *end != '\0') continue;
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, remote{};
    socklen_t local_len = sizeof local, remote_len = sizeof remote;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    // A listening socket has no peer, so it drops out here although it shares the local port.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0) continue;
    if (port_of(local) == req.local_port && port_of(remote) == req.remote_port) {
      // Shutdown ends traffic both ways but leaves the descriptor open for its owner to close.
      // Closing it here would free the number for reuse while the server still holds it.
      shutdown(static_cast<int>(fd), SHUT_RDWR);
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace devsite
