// The byte sets of the URL Standard: which bytes each component percent-encodes, and
// which bytes a host may not hold.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace lw::url {

struct ByteSet {
  std::array<bool, 256> bytes{};
  constexpr bool has(unsigned char c) const { return bytes[c]; }
  constexpr ByteSet with(std::string_view extra) const {
    ByteSet s = *this;
    for (char c : extra) s.bytes[static_cast<unsigned char>(c)] = true;
    return s;
  }
};

constexpr ByteSet make_c0_control_set() {
  ByteSet s;
  for (int c = 0; c < 256; ++c) s.bytes[c] = c < 0x20 || c > 0x7e;
  return s;
}

// The position of the first byte of text at or after from that set holds, or the size of
// text. Eight bytes at a time, since the runs between such bytes are mostly long.
inline std::size_t find_first_in(std::string_view text, std::size_t from, const ByteSet& set) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = from;
  for (; i + 8 <= n; i += 8) {
    if (set.has(p[i]) | set.has(p[i + 1]) | set.has(p[i + 2]) | set.has(p[i + 3]) | set.has(p[i + 4]) |
        set.has(p[i + 5]) | set.has(p[i + 6]) | set.has(p[i + 7])) {
      break;
    }
  }
  while (i < n && !set.has(p[i])) ++i;
  return i;
}

inline constexpr ByteSet kC0ControlSet = make_c0_control_set();
inline constexpr ByteSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr ByteSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr ByteSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr ByteSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr ByteSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");
inline constexpr ByteSet kComponentSet = kUserinfoSet.with("$%&+,");
inline constexpr ByteSet kFormSet = kComponentSet.with("!'()~");

inline constexpr ByteSet kForbiddenHost = ByteSet{}.with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
constexpr ByteSet make_forbidden_domain() {
  ByteSet s = kForbiddenHost.with("%\x7f");
  for (int c = 0; c < 0x20; ++c) s.bytes[c] = true;
  return s;
}
inline constexpr ByteSet kForbiddenDomain = make_forbidden_domain();

}  // namespace lw::url
