/*
 * Trims, compares, lower-cases, validates and escapes text without consulting the locale. The
 * functions that walk UTF-8 from the front share one step, which gives the length of the sequence
 * at an index, or 0 when it is invalid. Each caller advances by that length and handles a bad byte
 * its own way: copying, replacing, escaping or rejecting. Trimming and cutting return views into
 * the caller's text, which must outlive them; the other transformations build new strings.
 */
#include "common/text.h"

#include <cstdint>

namespace tallyhawk::text {

namespace {
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid.
size_t valid_sequence_length(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  size_t len;
  uint32_t cp;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2 and need no
  // range check below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // Must precede the loop, which reads up to s[i + len - 1]; a sequence cut off by the end of the
  // text is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms and values past Unicode's end: E0 80 80 decodes to 0, which is below
  // 0x800.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  // Surrogates are not characters in UTF-8: ED A0 80 decodes to U+D800 and is refused.
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

// Length of the maximal prefix of an invalid sequence that is replaced by one U+FFFD.
size_t invalid_prefix_length(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t need = 0;
  // These bounds apply to the second byte only. Four lead bytes narrow them, so that a pair which
  // no valid sequence can begin with is split after its lead.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  // At least 1, so the caller always moves on. E2 82 at the end of the text gives 2, hence one
  // replacement for both bytes; E0 80 gives 1, and the 80 is then judged by itself.
  return k;
}
}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool starts_with_icase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

bool ends_with_icase(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would otherwise wrap round and substr would
  // throw.
  return s.size() >= suffix.size() && iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

namespace {
// Does not check cp; its caller passes code points decoded from valid sequences. U+00E9 becomes C3
// A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

uint32_t lower_code_point(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  // Latin-1 supplement, Greek, Cyrillic: the ranges where upper and lower case differ by a fixed offset.
  if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) return cp + 32;
  // U+03A2 is unassigned, and adding 32 to it would give the final sigma, U+03C2.
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 32;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  // Latin Extended-A and Cyrillic supplements alternate upper/lower in pairs.
  if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x131 && cp != 0x138 && cp != 0x149) {
    // In these two runs the capital is the odd one, as in U+0139 to U+013A, whereas U+0100 to
    // U+0101 starts from an even one.
    const bool odd_is_upper = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    if (odd_is_upper ? (cp % 2 == 1) : (cp % 2 == 0)) return cp + 1;
    return cp;
  }
  if (cp >= 0x460 && cp <= 0x4FF && cp % 2 == 0 && !(cp >= 0x482 && cp <= 0x489)) return cp + 1;
  return cp;
}
}  // namespace

std::string to_lower_unicode(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const size_t len = valid_sequence_length(utf8, i);
    if (len == 0) {
      // An invalid byte is copied unchanged, and decoding resumes at the very next byte.
      out += utf8[i++];
      continue;
    }
    if (len == 1) {
      out += lower(utf8[i]);
      i += 1;
      continue;
    }
    // The mask strips the length marker from the lead byte; the sequence is already validated, so
    // the bytes after it can be read unchecked.
    uint32_t cp = static_cast<unsigned char>(utf8[i]) & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    append_utf8(out, lower_code_point(cp));
    i += len;
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t len = valid_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t len = valid_sequence_length(s, i);
    if (len != 0) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_prefix_length(s, i);
    }
  }
  return out;
}

std::string_view cut_at_character(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  // The text is longer than max_bytes here, so utf8[cut] exists. While that byte is a continuation
  // the cut would split a character: C3 A9 with a limit of 1 steps back to 0 and gives an empty
  // view.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return utf8.substr(0, cut);
}

std::string escape_controls(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const size_t len = valid_sequence_length(s, i);
    if (len == 1 && b0 >= 0x20 && b0 != 0x7F) {
      out += s[i++];
      continue;
    }
    if (len > 1) {
      // The two-byte forms C2 80 to C2 9F are the C1 controls. The bidirectional embeddings,
      // overrides and isolates (U+202A-U+202E, U+2066-U+2069) and the line and paragraph
      // separators (U+2028, U+2029) would reorder or break what a reader sees of the line.
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      // Stays 0 unless the sequence has three bytes, the only length for which it is used.
      const auto b2 = len == 3 ? static_cast<unsigned char>(s[i + 2]) : 0;
      const bool reorders = len == 3 && b0 == 0xE2 &&
                            ((b1 == 0x80 && b2 >= 0xA8 && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9));
      if (b0 == 0xC2 && b1 <= 0x9F) {
        out += "\\u00";
        out += digits[b1 >> 4];
        out += digits[b1 & 0xF];
      } else if (reorders) {
        const unsigned code = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += digits[(code >> shift) & 0xF];
      } else {
        out.append(s.substr(i, len));
      }
      i += len;
      continue;
    }
    // Reached by ASCII controls and DEL, and by the first byte of an invalid sequence; the bytes
    // after it are examined afresh.
    switch (b0) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\x";
        out += digits[b0 >> 4];
        out += digits[b0 & 0xF];
    }
    ++i;
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a negative char shifted right would index before the table.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace tallyhawk::text
