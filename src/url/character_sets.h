// The byte sets of the URL Standard: which bytes each component percent-encodes, and
// which bytes a host may not hold.
#pragma once

#include <array>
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
