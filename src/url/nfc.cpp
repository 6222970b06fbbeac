#include "url/nfc.h"

#include <algorithm>

#include "url/unicode_props.h"

namespace lw::unicode {
namespace {

// Hangul syllables compose and decompose by arithmetic rather than by table.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28;
constexpr char32_t kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

// Below U+0300 every code point is a starter that the quick check passes, and below
// U+00C0 none decomposes either.
constexpr char32_t kFirstNonStarter = 0x300;
constexpr char32_t kFirstDecomposable = 0xC0;

void append_decomposition(char32_t cp, std::u32string& out) {
  if (cp - kSBase < kSCount) {
    const char32_t s = cp - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + s % kNCount / kTCount);
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
    return;
  }
  std::u32string_view parts = cp < kFirstDecomposable ? std::u32string_view() : props(cp).decomposition();
  if (parts.empty()) {
    out.push_back(cp);
  } else {
    out.append(parts);
  }
}

std::uint8_t combining_class(char32_t cp) { return cp < kFirstNonStarter ? 0 : props(cp).combining_class(); }

// Stable-sorts each run of non-starters by combining class.
void order_canonically(char32_t* begin, char32_t* end) {
  for (char32_t* run = begin; run != end;) {
    if (combining_class(*run) == 0) {
      ++run;
      continue;
    }
    char32_t* run_end = run + 1;
    while (run_end != end && combining_class(*run_end) != 0) ++run_end;
    if (run_end - run > 1) {
      std::stable_sort(run, run_end,
                       [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); });
    }
    run = run_end;
  }
}

char32_t compose(char32_t first, char32_t second) {
  if (first - kLBase < kLCount && second - kVBase < kVCount) {
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  }
  if (first - kSBase < kSCount && (first - kSBase) % kTCount == 0 && second - kTBase - 1 < kTCount - 1) {
    return first + (second - kTBase);
  }
  const std::uint64_t key = static_cast<std::uint64_t>(first) << 21 | second;
  const auto* begin = std::begin(unicode_tables::kCompositions);
  const auto* end = std::end(unicode_tables::kCompositions);
  const auto* it =
      std::lower_bound(begin, end, key, [](std::uint64_t entry, std::uint64_t k) { return entry >> 21 < k; });
  return it != end && *it >> 21 == key ? static_cast<char32_t>(*it & 0x1FFFFF) : 0;
}

// Composes the canonically ordered text of [begin, end) in place; returns the new end.
char32_t* compose_in_place(char32_t* begin, char32_t* end) {
  char32_t* out = begin;
  char32_t* starter = nullptr;
  std::uint8_t last_class = 0;
  for (char32_t* in = begin; in != end; ++in) {
    const char32_t cp = *in;
    const std::uint8_t cc = combining_class(cp);
    // After canonical ordering, the code point before this one has the highest class
    // of those since the starter, so it alone says whether this one is blocked.
    if (starter && (out == starter + 1 || (last_class != 0 && last_class < cc))) {
      if (char32_t composite = compose(*starter, cp)) {
        *starter = composite;
        continue;
      }
    }
    if (cc == 0) starter = out;
    last_class = cc;
    *out++ = cp;
  }
  return out;
}

}  // namespace

bool passes_nfc_quick_check(std::u32string_view text) {
  std::uint8_t last_class = 0;
  for (char32_t cp : text) {
    if (cp < kFirstNonStarter) {
      last_class = 0;
      continue;
    }
    const CodePointProps p = props(cp);
    const std::uint8_t cc = p.combining_class();
    if ((cc != 0 && last_class > cc) || p.nfc_quick_check() != NfcQuickCheck::kYes) return false;
    last_class = cc;
  }
  return true;
}

void append_nfc(std::u32string_view text, std::u32string& out) {
  const size_t start = out.size();
  for (char32_t cp : text) append_decomposition(cp, out);
  char32_t* begin = out.data() + start;
  char32_t* end = out.data() + out.size();
  order_canonically(begin, end);
  out.resize(static_cast<size_t>(compose_in_place(begin, end) - out.data()));
}

bool is_nfc(std::u32string_view text) {
  if (passes_nfc_quick_check(text)) return true;
  thread_local std::u32string normal;
  normal.clear();
  append_nfc(text, normal);
  return normal == text;
}

}  // namespace lw::unicode
