// Percent-encoding and -decoding of bytes, the sets saying which bytes to escape.
#pragma once

#include <string>
#include <string_view>

#include "url/character_sets.h"

namespace lw::url {

inline void percent_encode_byte(unsigned char c, std::string& out) {
  constexpr char kHexUpper[] = "0123456789ABCDEF";
  const char escape[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 15]};
  out.append(escape, 3);
}

// Appends text with the bytes of set escaped as "%XX".
void percent_encode(std::string_view text, const ByteSet& set, std::string& out);

// Text with the bytes of set escaped: text itself when it holds none of them, else the
// escaped text, written over buffer.
std::string_view percent_encoded(std::string_view text, const ByteSet& set, std::string& buffer);

// Appends text with every "%XX" of two hexadecimal digits turned into its byte; a "%"
// without them stays as it is.
void percent_decode(std::string_view text, std::string& out);

}  // namespace lw::url
