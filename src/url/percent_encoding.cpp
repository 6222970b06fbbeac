/*
 * Escapes the bytes of a ByteSet as "%XX" and turns such escapes back into bytes. percent_encode
 * copies each run of unescaped bytes with one append, testing eight bytes at a time.
 * percent_encoded skips all copying when find_first_in finds no byte to escape; otherwise it
 * copies the clean prefix into buffer and encodes the rest.
 */
#include "url/percent_encoding.h"

#include "base/text.h"

namespace lw::url {

void percent_encode(std::string_view text, const ByteSet& set, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t run = 0;
  auto escape = [&](size_t i) {
    out.append(text.data() + run, i - run);
    percent_encode_byte(p[i], out);
    run = i + 1;
  };
  size_t i = 0;
  // Most bytes need no escape: eight at a time, one by one only where one of them does.
  for (; i + 8 <= n; i += 8) {
    // The non-short-circuit | tests all eight bytes with one branch.
    if (!(set.has(p[i]) | set.has(p[i + 1]) | set.has(p[i + 2]) | set.has(p[i + 3]) | set.has(p[i + 4]) |
          set.has(p[i + 5]) | set.has(p[i + 6]) | set.has(p[i + 7]))) {
      continue;
    }
    for (size_t j = i; j < i + 8; ++j) {
      if (set.has(p[j])) escape(j);
    }
  }
  for (; i < n; ++i) {
    if (set.has(p[i])) escape(i);
  }
  out.append(text.data() + run, n - run);
}

std::string_view percent_encoded(std::string_view text, const ByteSet& set, std::string& buffer) {
  const size_t first = find_first_in(text, 0, set);
  if (first == text.size()) return text;
  buffer.assign(text.data(), first);
  percent_encode(text.substr(first), set, buffer);
  return buffer;
}

void percent_decode(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size ensures both digits exist: "%41" becomes 'A', while "%4" and "%zz" stay as they
    // are.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
}

}  // namespace lw::url
