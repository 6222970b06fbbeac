#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace lw {
namespace {

// For a byte that starts a multi-byte sequence: how many continuation bytes follow and
// the range the first of them must lie in (the later ones lie in 80..BF), which is what
// rules out overlong forms, surrogates and code points past U+10FFFF. False for a byte
// that cannot start one.
bool lead_byte(unsigned char b, int& need, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  return true;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return {b, 1, true};
  int need;
  unsigned char lo, hi;
  if (!lead_byte(b, need, lo, hi)) return {0xFFFD, 1, false};
  char32_t cp = b & (0x3F >> need);
  std::size_t i = at + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= text.size()) return {0xFFFD, i - at, false};
    auto c = static_cast<unsigned char>(text[i]);
    if (c < lo || c > hi) return {0xFFFD, i - at, false};
    lo = 0x80;
    hi = 0xBF;
    cp = cp << 6 | (c & 0x3F);
  }
  return {cp, i - at, true};
}

bool is_valid_utf8(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Most text is ASCII: eight bytes at a time while no high bit is set.
    std::uint64_t word;
    if (i + 8 <= n && (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Char c = decode_utf8(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

void append_utf8_replacing_invalid(std::string_view text, std::string& out) {
  if (is_valid_utf8(text)) {
    out.append(text);
    return;
  }
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char c = decode_utf8(text, i);
    if (!c.valid) {
      out.append(text.data() + run, i - run);
      out.append(kReplacementCharacter);
      run = i + c.length;
    }
    i += c.length;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string utf8_replacing_invalid(std::string_view text) {
  std::string out;
  append_utf8_replacing_invalid(text, out);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    Utf8Char c = decode_utf8(s, begin);
    if (!c.valid || !is_white_space(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // The last character starts at most three continuation bytes back; it counts only
    // when it is well-formed and ends exactly at the end.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    Utf8Char c = decode_utf8(s, start);
    if (!c.valid || start + c.length != end || !is_white_space(c.code_point)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool less_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(ascii_upper(x)) < static_cast<unsigned char>(ascii_upper(y));
  });
}

}  // namespace lw
