/*
 * Converts one label between code points and Punycode (RFC 3492), keeping every intermediate value
 * within kMaxInt. encode writes the ASCII code points and then a '-' if there were any. After
 * that, for each larger code point in rising order, it writes a variable-length number from
 * encode_number and adapts the bias after each. decode reads those numbers back, recording each
 * code point with its insertion position at that moment. It then places them from last to first
 * into slots counted by FreeSlots and fills the leftover slots with the basic prefix in order. On
 * failure both leave out as it was.
 */
#include "url/punycode.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace lw::punycode {
namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 0x80;
// ICU's limit for every intermediate value, so that the same inputs overflow.
constexpr std::uint32_t kMaxInt = 0x7FFFFFFF;

// The first delta is damped by kDamp and later ones halved, then scaled by the count of code
// points so far. Each division by 35 while delta exceeds 455 adds 36 to the result.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t count, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / count;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Clamps k - bias to 1..26: with bias 72, k = 36 and k = 72 give 1, and k = 108 gives 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

// Digits 0 to 25 are 'a' to 'z' and 26 to 35 are '0' to '9', so 27 gives '1'.
char digit_char(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); }

int digit_value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

// A digit at or above its position's threshold t means more digits follow. With bias 72 the first
// threshold is 1, so q = 0 is just 'a'.
void encode_number(std::uint32_t q, std::uint32_t bias, std::string& out) {
  for (std::uint32_t k = kBase;; k += kBase) {
    const std::uint32_t t = threshold(k, bias);
    if (q < t) break;
    out.push_back(digit_char(t + (q - t) % (kBase - t)));
    q = (q - t) / (kBase - t);
  }
  out.push_back(digit_char(q));
}

// The free slots of the decoded label, in order, counted by a Fenwick tree so that the
// k-th one is found in logarithmic time.
class FreeSlots {
 public:
  // Setting node i to the lowest set bit of i makes every prefix sum equal its length, so all
  // slots start free. top_ is the largest power of two not above size, where the descent starts.
  explicit FreeSlots(std::size_t size) : tree_(size + 1) {
    for (std::size_t i = 1; i <= size; ++i) tree_[i] = static_cast<std::uint32_t>(i & (~i + 1));
    top_ = 1;
    while (top_ * 2 <= size) top_ *= 2;
  }

  // Takes the k-th free slot (from 1) and returns its index (from 0).
  std::size_t take(std::uint32_t k) {
    // The descent keeps pos the largest index whose prefix sum is below k, so slot pos is the k-th
    // free one. The upward walk then marks it taken. With three free slots, take(2) returns 1.
    std::size_t pos = 0;
    for (std::size_t step = top_; step != 0; step /= 2) {
      if (pos + step < tree_.size() && tree_[pos + step] < k) {
        pos += step;
        k -= tree_[pos];
      }
    }
    for (std::size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) --tree_[i];
    return pos;
  }

 private:
  std::vector<std::uint32_t> tree_;
  std::size_t top_;
};

}  // namespace

bool encode(std::u32string_view text, std::string& out) {
  std::size_t utf16_length = text.size();
  // Code points above U+FFFF count twice, so the limit applies to the UTF-16 length.
  for (char32_t c : text) utf16_length += c > 0xFFFF;
  if (utf16_length > kMaxEncodedUtf16Length) return false;
  const std::size_t start = out.size();
  std::uint32_t handled = 0;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++handled;
    }
  }
  const std::uint32_t basic = handled;
  if (basic > 0) out.push_back('-');
  const auto total = static_cast<std::uint32_t>(text.size());
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < total) {
    std::uint32_t m = 0x10FFFF + 1;
    for (char32_t c : text) {
      if (c >= n && c < m) m = c;
    }
    // Ensures delta + (m - n) * (handled + 1) stays within kMaxInt before it is computed.
    if (m - n > (kMaxInt - delta) / (handled + 1)) {
      out.resize(start);
      return false;
    }
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : text) {
      if (c < n && ++delta > kMaxInt) {
        out.resize(start);
        return false;
      }
      if (c == n) {
        encode_number(delta, bias, out);
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return true;
}

bool decode(std::string_view text, std::u32string& out) {
  const std::size_t start = out.size();
  // Everything before the last '-' is basic; without a '-', the whole label is digits.
  const std::size_t delimiter = text.rfind('-');
  const std::size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
  for (std::size_t j = 0; j < basic; ++j) {
    if (static_cast<unsigned char>(text[j]) >= 0x80) return false;
  }

  // Each extended code point comes with its place in the label as it was then; where
  // they all end up is worked out afterwards, so that a long label costs no more than
  // n log n rather than a shift of the rest for every insertion.
  thread_local std::vector<std::pair<char32_t, std::uint32_t>> inserted;
  inserted.clear();
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  auto count = static_cast<std::uint32_t>(basic);
  for (std::size_t in = basic > 0 ? basic + 1 : 0; in < text.size();) {
    // Each number is the increase of i, read until a digit falls below its threshold. The checks
    // keep i + digit * w and w * (36 - t) within kMaxInt.
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= text.size()) return false;
      const int d = digit_value(text[in++]);
      if (d < 0) return false;
      const auto digit = static_cast<std::uint32_t>(d);
      if (digit > (kMaxInt - i) / w) return false;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return false;
      w *= kBase - t;
    }
    ++count;
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > kMaxInt - n) return false;
    // i / count advances the code point and i % count is its position among count slots at that
    // moment. Surrogates and values past U+10FFFF fail.
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    inserted.emplace_back(n, i);
    ++i;
  }

  // kUnfilled lies above U+10FFFF, so it never equals a decoded code point. The slots still
  // holding it get the basic bytes in order.
  constexpr char32_t kUnfilled = 0xFFFFFFFF;
  out.resize(start + count, kUnfilled);
  char32_t* label = out.data() + start;
  FreeSlots slots(count);
  // Going from last to first, each insertion's position equals its rank among the slots that no
  // later insertion took, so take(position + 1) gives its final index.
  for (auto it = inserted.rbegin(); it != inserted.rend(); ++it) {
    label[slots.take(it->second + 1)] = it->first;
  }
  std::size_t next_basic = 0;
  for (std::uint32_t slot = 0; slot < count; ++slot) {
    if (label[slot] == kUnfilled) label[slot] = static_cast<unsigned char>(text[next_basic++]);
  }
  return true;
}

}  // namespace lw::punycode
