// Text as the program holds it: UTF-8 bytes. One rule for each question asked of them,
// so that every module validates, trims and folds case the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lw {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One character read from UTF-8. An ill-formed sequence reads as U+FFFD with valid
// false; its length is that of the maximal subpart the WHATWG decoder replaces (one
// byte for a byte that cannot start a sequence, fewer than a whole one when truncated).
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};

// The character that starts at text[at]; at must be inside text.
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// Well-formed UTF-8 by the Unicode Standard: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view text);

// Appends text with each maximal ill-formed subpart replaced by one U+FFFD, as the
// WHATWG UTF-8 decoder does.
void append_utf8_replacing_invalid(std::string_view text, std::string& out);
std::string utf8_replacing_invalid(std::string_view text);

// Whether the character has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Without White_Space characters at either end. Bytes that are not valid UTF-8 are never
// white space, even where their bits would spell a space in an overlong form.
std::string_view trim_white_space(std::string_view utf8);

inline bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

constexpr bool is_ascii_alpha(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
// The value of a hexadecimal digit; only for one is_ascii_hex_digit accepts.
constexpr int hex_digit_value(char c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// A to Z mapped to a to z (and back); every other byte, non-ASCII ones included, stays.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c & ~0x20) : c; }
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Comparisons in which A to Z match a to z and nothing else is folded.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
// Byte order after folding a to z onto A to Z, as the Windows registry orders key names.
bool less_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace lw
