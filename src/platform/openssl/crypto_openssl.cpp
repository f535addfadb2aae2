/*
 * Hashes with SHA-256, checks P-256 signatures and draws random bytes through OpenSSL. A Sha256
 * object carries one digest context from its constructor through its updates to a single finish.
 * The signature check takes a finished digest, not the message, and converts the raw key and
 * signature to the encodings OpenSSL reads. A malformed key or signature gives false, while a
 * failed hash setup or random generator throws.
 */
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "platform/crypto.h"

namespace tallyhawk::platform {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->ctx);
}

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(state_->ctx, data, size);
}

// Ends the hash: the context is initialised only in the constructor, so hashing more data needs a
// new object.
std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
  return digest;
}

bool verify_p256_signature(std::string_view public_key, const std::array<std::uint8_t, 32>& sha256,
                           const std::array<std::uint8_t, 64>& signature) {
  // 65 bytes are the 0x04 mark of an uncompressed point and two 32-byte coordinates; the fixed
  // header below fits only that length.
  if (public_key.size() != 65 || public_key[0] != 0x04) return false;
  // The point as a SubjectPublicKeyInfo: the fixed header of an id-ecPublicKey on prime256v1.
  static constexpr unsigned char kHeader[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                              0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  std::string info(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
  info.append(public_key);
  const auto* p = reinterpret_cast<const unsigned char*>(info.data());
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(info.size()));
  if (key == nullptr) return false;

  // OpenSSL takes the signature as DER: built here from r and s, so that it is always minimal.
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  unsigned char* der = nullptr;
  int der_length = -1;
  if (sig != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(sig, r, s) == 1) {
    // Cleared so that the BN_free calls below do nothing; had the handover failed, they would free
    // both numbers.
    r = s = nullptr;  // owned by sig now
    der_length = i2d_ECDSA_SIG(sig, &der);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);

  bool valid = false;
  EVP_PKEY_CTX* ctx = der_length > 0 ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  if (ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1)
    valid = EVP_PKEY_verify(ctx, der, static_cast<std::size_t>(der_length), sha256.data(), sha256.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return valid;
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("the system's random generator failed");
  return bytes;
}

}  // namespace tallyhawk::platform
