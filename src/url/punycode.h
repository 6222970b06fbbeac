// Punycode (RFC 3492), the encoding of a Unicode label in an "xn--" label.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lw::punycode {

// The longest text encode takes, in UTF-16 code units as ICU counts it, whose limit the
// Linux build had before: it bounds the encoder's cost, which grows with the square of
// a label's length.
constexpr std::size_t kMaxEncodedUtf16Length = 1000;

// Appends the Punycode of text (without "xn--"), digits in lower case; false, with out
// as it was, when text is longer than kMaxEncodedUtf16Length.
bool encode(std::u32string_view text, std::string& out);

// Appends the code points that the Punycode text stands for, upper-case digits read as
// lower-case ones; false, with out as it was, when text is no valid Punycode: a character
// that is neither basic before the last "-" nor a digit after it, a number that
// overflows, or a result that is no Unicode scalar value.
bool decode(std::string_view text, std::u32string& out);

}  // namespace lw::punycode
