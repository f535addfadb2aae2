/*
 * Pins down two groups of shared helpers with tables of input and expected result. The text
 * helpers repair invalid UTF-8, make control characters visible and lower-case beyond ASCII; the
 * loopback helpers judge a host first by its text and then by the addresses it resolved to.
 */
#include "common/loopback.h"
#include "common/text.h"

#include <gtest/gtest.h>

namespace tallyhawk {
namespace {

TEST(Utf8, InvalidSequencesAreReplacedOneMarkEach) {
  struct Case {
    std::string in, out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // A character cut short gives one mark for its two bytes, while overlong forms and surrogates
  // give one mark per byte: C0 AF becomes two, ED A0 80 three.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xD0\x96", "\xD0\x96"},
      {"\x96rest", fffd + "rest"},
      {"a\xE2\x82", "a" + fffd},             // cut three-byte character
      {"\xC0\xAF", fffd + fffd},             // overlong form
      {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::sanitize_utf8(c.in), c.out) << c.in;
    // Ties the two functions together: text is valid exactly when sanitizing leaves it unchanged.
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, ControlsAreEscapedAndPrintableTextIsNot) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"C:\\Users\\Ж \xF0\x9F\x98\x80 ~ \"x\"", "C:\\Users\\Ж \xF0\x9F\x98\x80 ~ \"x\""},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {std::string("nul\0", 4) + "\x7f", "nul\\x00\\x7f"},
      {"\xC2\x9B"
       "31m \xC2\x85 \xC2\x9F \xC2\xA0",
       "\\u009b31m \\u0085 \\u009f \xC2\xA0"},  // C1; NBSP stays
      {"\x9B"
       "31m \xE2\x82",
       "\\x9b31m \\xe2\\x82"},  // bytes that are not UTF-8
      // Text that reorders or breaks the line; the marks beside them (U+200F, U+2027, U+202F) stay.
      {"a\xE2\x80\xAE" "cer.exe b\xE2\x81\xA6" "c\xE2\x81\xA9 d\xE2\x80\xA8" "e\xE2\x80\xA9",
       "a\\u202ecer.exe b\\u2066c\\u2069 d\\u2028e\\u2029"},
      {"\xE2\x80\x8F \xE2\x80\xA7 \xE2\x80\xAF \xE2\x80\xAA\xE2\x81\xA5",
       "\xE2\x80\x8F \xE2\x80\xA7 \xE2\x80\xAF \\u202a\xE2\x81\xA5"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::escape_controls(c.in), c.out) << c.in;
}

TEST(Text, LowerCasesBeyondAscii) {
  EXPECT_EQ(text::to_lower_unicode("C:\\ÜBER\\ИГРЫ\\Ĳ"), "c:\\über\\игры\\ĳ");
}

// Plain http carries the token in clear, so only this machine may be spoken to that way: by what
// the address says, and by where its name resolved.
TEST(Loopback, OnlyThisMachineIsTrustedWithPlainHttp) {
  struct Case {
    const char* text;
    bool name, ip;
  };
  const Case cases[] = {
      {"localhost", true, false},       {"LocalHost", true, false},
      {"127.0.0.1", true, true},        {"127.255.3.4", true, true},
      {"::1", true, true},              {"[::1]", true, false},
      {"::ffff:127.0.0.1", false, true}, {"::FFFF:127.9.9.9", false, true},
      {"128.0.0.1", false, false},      {"10.0.0.8", false, false},
      {"::ffff:10.0.0.8", false, false}, {"0.0.0.0", false, false},
      {"127.evil.example", false, false}, {"127.0.0.1.evil.example", false, false},
      {"localhost.evil.example", false, false}, {"127.1", false, false},
      {"127.0.0.01", false, false},     {"127.0.0.256", false, false},
      {"127.0.0.1.", false, false},     {"127..0.1", false, false},
      {"", false, false},               {"::2", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net::is_loopback_name(c.text), c.name) << c.text;
    EXPECT_EQ(net::is_loopback_ip(c.text), c.ip) << c.text;
  }
}

TEST(Loopback, ANameIsConnectedToOnlyWhenAllItsAddressesAreThisMachines) {
  using List = std::vector<std::string>;
  // Duplicates are dropped and the IPv4 address comes first, whatever order the resolver gave.
  EXPECT_EQ(net::loopback_targets({"::1", "127.0.0.1", "::1"}), (List{"127.0.0.1", "::1"}));
  EXPECT_EQ(net::loopback_targets({"127.0.0.1"}), (List{"127.0.0.1"}));
  // One foreign address discards the whole list, including the loopback entry beside it.
  EXPECT_EQ(net::loopback_targets({"127.0.0.1", "192.168.1.20"}), List{});
  EXPECT_EQ(net::loopback_targets({"203.0.113.7"}), List{});
  EXPECT_EQ(net::loopback_targets({}), List{});
}

}  // namespace
}  // namespace tallyhawk
