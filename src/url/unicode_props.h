// What domain-to-ASCII needs to know of each code point: its UTS #46 status and mapping,
// its canonical decomposition and combining class, its Bidi class and joining type. The
// tables are generated at build time (make_unicode_tables.py, whose layout this reads).
#pragma once

#include <cstdint>
#include <string_view>

#include "url/unicode_tables_data.h"

namespace lw::unicode {

// UTS #46 status under nontransitional processing without the STD3 rules, where the
// deviation characters (ß, ς, ZWJ, ZWNJ) are valid.
enum class IdnaStatus : std::uint8_t { kValid, kMapped, kIgnored, kDisallowed };

// In the generator's order.
// clang-format off
enum class BidiClass : std::uint8_t {
  kL, kR, kAL, kEN, kES, kET, kAN, kCS, kNSM, kBN, kB, kS, kWS, kON, kLRE, kLRO, kRLE, kRLO, kPDF, kLRI, kRLI, kFSI, kPDI
};
// clang-format on
enum class JoiningType : std::uint8_t { kU, kT, kL, kR, kD, kC };
enum class NfcQuickCheck : std::uint8_t { kYes, kMaybe, kNo };

class CodePointProps {
 public:
  explicit constexpr CodePointProps(std::uint64_t record) : r_(record) {}

  IdnaStatus status() const { return static_cast<IdnaStatus>(r_ & 3); }
  std::uint8_t combining_class() const { return static_cast<std::uint8_t>(r_ >> 2); }
  BidiClass bidi_class() const { return static_cast<BidiClass>(r_ >> 10 & 31); }
  JoiningType joining_type() const { return static_cast<JoiningType>(r_ >> 15 & 7); }
  // General_Category Mark (Mn, Mc, Me).
  bool is_mark() const { return r_ >> 18 & 1; }
  NfcQuickCheck nfc_quick_check() const { return static_cast<NfcQuickCheck>(r_ >> 19 & 3); }

  // The mapping of a mapped code point: one code point at a fixed distance from it, or
  // a sequence in the pool.
  bool mapping_is_delta() const { return r_ >> 29 & 1; }
  char32_t mapped_single(char32_t cp) const {
    return cp + static_cast<char32_t>(static_cast<std::int16_t>(r_ >> 32 & 0xFFFF));
  }
  std::u32string_view mapping_sequence() const {
    return {unicode_tables::kPool + (r_ >> 32 & 0xFFFF), static_cast<std::size_t>(r_ >> 21 & 31)};
  }

  // The full canonical decomposition; empty when the code point has none (Hangul
  // syllables decompose by rule, not by table).
  std::u32string_view decomposition() const {
    return {unicode_tables::kPool + (r_ >> 48), static_cast<std::size_t>(r_ >> 26 & 7)};
  }

 private:
  std::uint64_t r_;
};

inline CodePointProps props(char32_t cp) {
  using namespace unicode_tables;
  if (cp > 0x10FFFF) cp = 0xFFFF;  // a noncharacter: disallowed, like anything out of range
  const std::uint32_t middle = kStage1[cp >> kShift1] + (cp >> kShift2 & ((1u << (kShift1 - kShift2)) - 1));
  const std::uint32_t last = kStage2[middle] + (cp & ((1u << kShift2) - 1));
  return CodePointProps(kRecords[kStage3[last]]);
}

}  // namespace lw::unicode
