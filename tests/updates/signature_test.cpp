// Signatures made with `openssl dgst -sha256 -sign` over one message by one of two keys; the same
// checks run against OpenSSL on Linux and CNG on Windows.

#include "updates/signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto.h"

namespace tallyhawk::updates {
namespace {

// Reads two digits at a time, so "0a1" gives the single byte 0x0a and the odd last digit is
// dropped.
std::string bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::array<std::uint8_t, 32> digest_of(std::string_view text) {
  platform::Sha256 sha;
  sha.update(text);
  return sha.finish();
}

constexpr std::string_view kMessage = "a build of the uploader\n";
constexpr std::string_view kKey =
    "04e19bbb6c93b5a8a9abf0aa2aaf201b71a7eb0c23cb0ad75774fdeda45f3d977d8abe00e21e814e964fb7c409a572dd7be91676acf305e95ee943f497c35da899";
constexpr std::string_view kOtherKey =
    "042698af6731b0cd804327b908701c77722313cb594b6eaddadb787db0f603640c8d0cea3db33f509be0ccc71935cb2976520674eeb6dc90e260d3cb13763d5d15";
// r and s of 32 bytes each (70 bytes of DER), and both with a zero byte before a high bit (72).
constexpr std::string_view kShort =
    "304402206507f5395ad1c076e4a17ea539691822d38de83e50ea7ef2be961dc767aa098a02203409dc2f7e9006cdab42bccef3ab44f697d5e43cfd0fc89054d051f58f86b049";
constexpr std::string_view kPadded =
    "30460221009a45583ec15a5dd930321d46c67cde3d193e8dcd615a2a6b8630202db1770329022100c3a7fae72c519bc6469db88b165a308d9822144a664b3bae2f70646f4503eecd";

// The parser returns 64 bytes: r in 0 to 31 and s in 32 to 63, without DER headers. In kPadded
// both numbers have a leading zero byte that only keeps them positive, so r must start at 0x9a and
// s at 0xc3.
TEST(UpdateSignature, StrictDerGivesRAndSAndAnythingElseNothing) {
  const auto padded = p256_signature_from_der(bytes(kPadded));
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ((*padded)[0], 0x9a);
  EXPECT_EQ((*padded)[31], 0x29);
  EXPECT_EQ((*padded)[32], 0xc3);
  EXPECT_EQ((*padded)[63], 0xcd);
  ASSERT_TRUE(p256_signature_from_der(bytes(kShort)).has_value());

  // Eight hex digits of headers precede r, which takes 64; four more lead to s at 76. With "0220"
  // in front, each is again a complete integer of 34 bytes.
  const std::string r = "0220" + std::string(kShort.substr(8, 64));
  const std::string s = "0220" + std::string(kShort.substr(76, 64));
  struct Case {
    const char* name;
    std::string hex;
  };
  // Outer lengths match the altered content unless the length itself is under test, so each row
  // fails for its own reason. Two integers of 34 bytes make 0x44 and three make 0x66, while the
  // row with 0x45 claims one byte more than there is.
  for (const auto& c : std::vector<Case>{
           {"empty", ""},
           {"not a sequence", "3144" + r + s},
           {"a byte after the end", std::string(kShort) + "00"},
           {"a length beyond the end", "3045" + r + s},
           {"a long length where the short one fits", "308144" + r + s},
           {"one integer", "3022" + r},
           {"three integers", "3066" + r + s + s},
           {"a negative integer", "3044" + std::string("0220ff") + std::string(kShort.substr(10, 62)) + s},
           {"a zero byte no sign bit needs", "3045" + std::string("022100") + std::string(kShort.substr(8, 64)) + s},
           {"a zero integer", "3025" + std::string("020100") + s},
           {"an integer longer than the curve", "3046" + std::string("02227f") + std::string(kShort.substr(8, 64)) + "00" + s},
           {"an empty integer", "3024" + std::string("0200") + s},
       }) {
    EXPECT_FALSE(p256_signature_from_der(bytes(c.hex)).has_value()) << c.name;
  }
}

TEST(UpdateSignature, OnlyAKeyOfTheListOverTheSameDigestIsValid) {
  const auto digest = digest_of(kMessage);
  std::string flipped = bytes(kShort);
  // Changes the lowest bit of s only. The DER stays well formed, so the refusal has to come from
  // the verification.
  flipped.back() = static_cast<char>(flipped.back() ^ 1);
  std::string off_curve(kKey);
  // Picks a digit that differs from the present one, so y really changes while x stays. The table
  // holds views of this string, which must therefore outlive it.
  off_curve.back() = off_curve.back() == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::vector<std::string_view> keys;
    std::array<std::uint8_t, 32> digest;
    std::string signature;
    bool valid;
  };
  // An unusable entry is passed over and the search goes on to the next key, while an empty list
  // accepts nothing. The compressed row keeps only the first 66 digits, the prefix and x, and such
  // a key is not accepted.
  for (const auto& c : std::vector<Case>{
           {"the key", {kKey}, digest, bytes(kShort), true},
           {"the key, the other signature", {kKey}, digest, bytes(kPadded), true},
           {"the key second in the list", {kOtherKey, kKey}, digest, bytes(kShort), true},
           {"after an entry that is no key", {"04zz", kKey}, digest, bytes(kShort), true},
           {"another key", {kOtherKey}, digest, bytes(kShort), false},
           {"no key", {}, digest, bytes(kShort), false},
           {"another message", {kKey}, digest_of("another build\n"), bytes(kShort), false},
           {"one bit of s changed", {kKey}, digest, flipped, false},
           {"a point off the curve", {off_curve}, digest, bytes(kShort), false},
           {"a compressed point", {kKey.substr(0, 66)}, digest, bytes(kShort), false},
           {"not DER", {kKey}, digest, std::string(64, 'x'), false},
       }) {
    EXPECT_EQ(signed_by_one_of(c.keys, c.digest, c.signature), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace tallyhawk::updates
