#pragma once

#include <string>
#include <string_view>

namespace tallyhawk::text {

std::string_view trim(std::string_view s);
std::string to_lower_ascii(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_icase(std::string_view s, std::string_view prefix);
bool ends_with_icase(std::string_view s, std::string_view suffix);

// Full Unicode lower-casing is what Windows paths need; on the paths we meet,
// simple per-code-point mapping through the C++ locale-free tables below is enough.
std::string to_lower_unicode(std::string_view utf8);

bool is_valid_utf8(std::string_view s);
// Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string sanitize_utf8(std::string_view s);

// Text that cannot move a terminal or start a line of its own: every C0 control, DEL and every C1
// control (U+0080-U+009F) written as an escape ("\n", "\r", "\t", "\x1b", "\u009b"), and every byte
// that is not valid UTF-8 as "\xNN". Printable text, backslashes included, stays as it is.
std::string escape_controls(std::string_view s);

// The longest beginning of `utf8` of at most `max_bytes` that ends at a whole character.
std::string_view cut_at_character(std::string_view utf8, std::size_t max_bytes);

// Lower-case hexadecimal of raw bytes.
std::string to_hex(std::string_view bytes);

}  // namespace tallyhawk::text
