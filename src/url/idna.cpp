#include "url/idna.h"

#include <cstdint>

#include "base/text.h"
#include "url/nfc.h"
#include "url/punycode.h"
#include "url/unicode_props.h"

namespace lw {
namespace {

using unicode::BidiClass;
using unicode::CodePointProps;
using unicode::IdnaStatus;
using unicode::JoiningType;
using unicode::props;

constexpr char32_t kZwnj = 0x200C, kZwj = 0x200D;
constexpr std::uint8_t kVirama = 9;

// The mapping step: each code point by its status, ASCII letters lower-cased directly.
bool map_domain(std::string_view domain, std::u32string& out) {
  for (std::size_t i = 0; i < domain.size();) {
    const auto c = static_cast<unsigned char>(domain[i]);
    if (c < 0x80) {
      out.push_back(ascii_lower(static_cast<char>(c)));
      ++i;
      continue;
    }
    const Utf8Char read = decode_utf8(domain, i);
    if (!read.valid) return false;
    const char32_t cp = read.code_point;
    i += read.length;
    const CodePointProps p = props(cp);
    switch (p.status()) {
      case IdnaStatus::kValid:
        out.push_back(cp);
        break;
      case IdnaStatus::kMapped:
        if (p.mapping_is_delta()) {
          out.push_back(p.mapped_single(cp));
        } else {
          out.append(p.mapping_sequence());
        }
        break;
      case IdnaStatus::kIgnored:
        break;
      case IdnaStatus::kDisallowed:
        return false;
    }
  }
  return true;
}

constexpr std::uint32_t bit(BidiClass c) { return 1u << static_cast<int>(c); }
template <typename... Classes>
constexpr std::uint32_t bits(Classes... c) {
  return (bit(c) | ...);
}

// The Bidi rule applies to every label once any label of the domain is right-to-left,
// so each label's verdict is kept until the whole domain has been seen.
struct BidiVerdict {
  bool bidi_domain = false;
  bool labels_ok = true;

  void add_label(std::u32string_view label) {
    using enum BidiClass;
    const BidiClass first = props(label[0]).bidi_class();
    BidiClass last = first;
    std::uint32_t seen = 0;
    for (char32_t cp : label) {
      const BidiClass c = props(cp).bidi_class();
      seen |= bit(c);
      if (c != kNSM) last = c;
    }
    if (seen & bits(kR, kAL, kAN)) bidi_domain = true;
    if (first == kL) {
      labels_ok &=
          (seen & ~bits(kL, kEN, kES, kCS, kET, kON, kBN, kNSM)) == 0 && (bit(last) & bits(kL, kEN)) != 0;
    } else {
      labels_ok &= (first == kR || first == kAL) &&
                   (seen & ~bits(kR, kAL, kAN, kEN, kES, kCS, kET, kON, kBN, kNSM)) == 0 &&
                   (bit(last) & bits(kR, kAL, kEN, kAN)) != 0 && (seen & bits(kEN, kAN)) != bits(kEN, kAN);
    }
  }
};

// The CONTEXTJ rules of RFC 5892 for ZERO WIDTH NON-JOINER and ZERO WIDTH JOINER.
bool joiners_ok(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != kZwnj && label[i] != kZwj) continue;
    if (i == 0) return false;
    if (props(label[i - 1]).combining_class() == kVirama) continue;
    if (label[i] == kZwj) return false;
    // Otherwise a ZWNJ must sit between a left- or dual-joining letter and a right- or
    // dual-joining one, with only transparent code points beside it.
    std::size_t j = i;
    JoiningType type;
    do {
      if (j == 0) return false;
      type = props(label[--j]).joining_type();
    } while (type == JoiningType::kT);
    if (type != JoiningType::kL && type != JoiningType::kD) return false;
    j = i;
    do {
      if (++j == label.size()) return false;
      type = props(label[j]).joining_type();
    } while (type == JoiningType::kT);
    if (type != JoiningType::kR && type != JoiningType::kD) return false;
  }
  return true;
}

// The validity criteria a label must meet beyond its code points' status.
bool label_ok(std::u32string_view label, BidiVerdict& bidi) {
  if (props(label[0]).is_mark()) return false;
  if (!joiners_ok(label)) return false;
  bidi.add_label(label);
  return true;
}

bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' && label[3] == '-';
}

// An "xn--" label: its Punycode must decode to a label that mapping and normalisation
// would leave as it is, and that meets the criteria; the label itself is the output.
bool check_ace_label(std::u32string_view label, BidiVerdict& bidi, std::string& out) {
  // "xn--" alone, and "xn--ASCII-", would decode to nothing or to plain ASCII: a second
  // spelling of an ASCII label, which UTS #46 refuses.
  if (label.size() == 4 || (label.size() > 5 && label.back() == '-')) return false;
  thread_local std::string ascii;
  thread_local std::u32string decoded;
  ascii.clear();
  for (char32_t c : label.substr(4)) {
    if (c >= 0x80) return false;
    ascii.push_back(static_cast<char>(c));
  }
  decoded.clear();
  if (!punycode::decode(ascii, decoded)) return false;
  for (char32_t cp : decoded) {
    if (cp == '.' || props(cp).status() != IdnaStatus::kValid) return false;
  }
  if (!unicode::is_nfc(decoded) || !label_ok(decoded, bidi)) return false;
  out.append("xn--");
  out.append(ascii);
  return true;
}

bool convert_label(std::u32string_view label, BidiVerdict& bidi, std::string& out) {
  if (starts_with_ace_prefix(label)) return check_ace_label(label, bidi, out);
  if (!label_ok(label, bidi)) return false;
  bool ascii = true;
  for (char32_t c : label) ascii &= c < 0x80;
  if (!ascii) {
    out.append("xn--");
    return punycode::encode(label, out);
  }
  for (char32_t c : label) out.push_back(static_cast<char>(c));
  return true;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
  thread_local std::u32string mapped, normal;
  mapped.clear();
  if (!map_domain(domain, mapped)) return false;
  std::u32string_view text = mapped;
  if (!unicode::passes_nfc_quick_check(text)) {
    normal.clear();
    unicode::append_nfc(text, normal);
    text = normal;
  }

  const std::size_t start = out.size();
  BidiVerdict bidi;
  for (std::size_t begin = 0;;) {
    std::size_t end = text.find(U'.', begin);
    if (end == std::u32string_view::npos) end = text.size();
    // Empty labels are left as they are: the URL Standard does not check DNS lengths.
    if (end > begin && !convert_label(text.substr(begin, end - begin), bidi, out)) {
      out.resize(start);
      return false;
    }
    if (end == text.size()) break;
    out.push_back('.');
    begin = end + 1;
  }
  if (bidi.bidi_domain && !bidi.labels_ok) {
    out.resize(start);
    return false;
  }
  return true;
}

}  // namespace lw
