/*
 * Turns a host string into its serialised form. Bracketed text goes to the IPv6 parser, which
 * fills eight 16-bit pieces and writes the first longest zero run as "::". A non-special host is
 * checked for forbidden bytes and percent-encoded. A special host is lowered directly when it is
 * plain ASCII; otherwise it is percent-decoded and, if non-ASCII, converted by domain_to_ascii. A
 * domain whose last label looks numeric must then parse as IPv4, and its dotted-decimal form
 * replaces it.
 */
#include "url/host.h"

#include <charconv>
#include <cstring>
#include <cstdint>
#include <optional>

#include "base/text.h"
#include "url/character_sets.h"
#include "url/idna.h"
#include "url/percent_encoding.h"

namespace lw::url {
namespace {

// Clamping at 2^40 keeps value * radix + digit far below 2^64 while still exceeding 2^32, the
// largest limit the callers test.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 40;

// An IPv4 part in decimal, octal ("0" prefix) or hexadecimal ("0x"); values past 2^32 are
// clamped, which is all the callers need to reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // The "| 0x20" accepts "0X" too. "0x" alone leaves an empty part that parses as 0, "0" alone is
  // decimal zero, and "08" fails as octal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] | 0x20) == 'x') {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = hex_digit_value(c);
    } else {
      if (!is_ascii_digit(c) || c - '0' >= radix) return std::nullopt;
      digit = c - '0';
    }
    value = value * radix + digit;
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  if (domain.empty()) return false;
  if (domain.back() == '.') {
    domain.remove_suffix(1);
    if (domain.empty()) return false;
  }
  // A number's last byte is a digit, or the "x" of a bare "0x": most names end otherwise.
  const char last_byte = domain.back();
  if (!is_ascii_hex_digit(last_byte) && ascii_lower(last_byte) != 'x') return false;
  size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  // A last label of decimal digits counts however large it is; otherwise it must parse as a
  // number, so "a.0x1f" ends in a number and "a.1a" does not.
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

bool parse_ipv4(std::string_view input, std::string& out) {
  std::uint64_t numbers[4];
  int count = 0;
  // One trailing dot is dropped; a second leaves an empty last part, which fails.
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  while (true) {
    size_t dot = input.find('.');
    std::string_view part = input.substr(0, dot);
    if (count == 4) return false;
    auto number = parse_ipv4_number(part);
    if (!number) return false;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  for (int i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  // The last number fills the bytes the others leave. "1.65536" has two parts, so its last must be
  // below 2^24, and the address is (1 << 24) + 65536, written 1.1.0.0.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
  std::uint64_t address = numbers[count - 1];
  for (int i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  char text[16];
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto [end, ec] = std::to_chars(text, text + sizeof text, (address >> shift) & 255);
    out.append(text, end);
    if (shift) out.push_back('.');
  }
  return true;
}

bool parse_ipv6(std::string_view input, std::string& out) {
  std::uint16_t address[8] = {};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    // compress is the piece index where the zeros of "::" will be inserted.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits make a piece; a fifth is left at p and rejected below as neither
    // ":", "." nor the end.
    while (length < 4 && at(p) != -1 && is_ascii_hex_digit(static_cast<char>(at(p)))) {
      value = value * 16 + hex_digit_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      // An embedded IPv4 address re-reads the digits just taken as decimal and needs two free
      // pieces, filling each with two of its bytes.
      if (piece > 6) return false;
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return false;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          int digit = at(p) - '0';
          if (v4 == -1) {
            v4 = digit;
          } else if (v4 == 0) {
            return false;
          } else {
            v4 = v4 * 10 + digit;
          }
          if (v4 > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      // Moves the pieces after "::" to the end: "1::2" leaves [1, 2] with compress 1 and piece 2,
      // and one swap gives 1, six zeros, then 2.
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }

  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  // best_len starts at 1, so a lone zero piece stays written, and the strict comparison keeps the
  // first of several equal runs.
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  out.push_back('[');
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A run at the start needs both colons, while elsewhere the previous piece already wrote
      // one; i then lands on the run's last piece, so the loop resumes after it.
      out.append(i == 0 ? "::" : ":");
      i += best_len - 1;
      continue;
    }
    char text[8];
    auto [end, ec] = std::to_chars(text, text + sizeof text, address[i], 16);
    out.append(text, end);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return true;
}

// The bytes a plain ASCII domain lacks: those it may not hold, "%" among them, and those
// past ASCII that domain_to_ascii must see.
constexpr ByteSet make_not_plain_domain() {
  ByteSet s = kForbiddenDomain;
  for (int c = 0x80; c < 256; ++c) s.bytes[c] = true;
  return s;
}
constexpr ByteSet kNotPlainDomain = make_not_plain_domain();

// Appends ASCII text lowered, eight bytes at a time: a byte in A..Z gains 0x20.
void append_ascii_lower(std::string_view text, std::string& out) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const size_t start = out.size();
  out.append(text);
  char* p = out.data() + start;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    // This holds only for bytes below 0x80, which the caller ensures, so no sum carries into the
    // next byte. Each high bit marks a byte of at least "A" and not past "Z", and shifting it
    // right by two gives 0x20. "Q" (0x51) sums to 0x90 and 0x76, so it gains 0x20.
    const std::uint64_t at_least_a = word + kOnes * (0x80 - 'A');
    const std::uint64_t past_z = word + kOnes * (0x80 - 'Z' - 1);
    word |= ((at_least_a & ~past_z) & kHigh) >> 2;
    std::memcpy(p + i, &word, 8);
  }
  for (; i < text.size(); ++i) p[i] = ascii_lower(p[i]);
}

// Appends the ASCII form of a domain that holds a percent escape or a byte past ASCII;
// false when it has none.
bool append_decoded_domain(std::string_view input, std::string& out) {
  thread_local std::string decoded, domain;
  decoded.clear();
  percent_decode(input, decoded);
  const size_t start = out.size();
  if (is_ascii(decoded)) {
    out.append(decoded);
    for (size_t i = start; i < out.size(); ++i) out[i] = ascii_lower(out[i]);
  } else {
    domain.clear();
    append_utf8_replacing_invalid(decoded, domain);
    if (!domain_to_ascii(domain, out)) return false;
  }
  // The check runs on the result, so an escaped forbidden byte such as "%2F" fails here.
  for (size_t i = start; i < out.size(); ++i) {
    if (kForbiddenDomain.has(static_cast<unsigned char>(out[i]))) return false;
  }
  return true;
}

}  // namespace

bool parse_host(std::string_view input, bool special, std::string& out) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return false;
    return parse_ipv6(input.substr(1, input.size() - 2), out);
  }
  if (!special) {
    for (char c : input) {
      if (kForbiddenHost.has(static_cast<unsigned char>(c))) return false;
    }
    // Control bytes that pass the check, and bytes from 0x7f up, are percent-encoded; "%" passes
    // through unchanged.
    percent_encode(input, kC0ControlSet, out);
    return true;
  }

  const size_t start = out.size();
  if (find_first_in(input, 0, kNotPlainDomain) == input.size()) {
    append_ascii_lower(input, out);  // most hosts are plain ASCII names
  } else if (input.find('%') == std::string_view::npos && is_ascii(input)) {
    return false;  // a byte no domain may hold
  } else if (!append_decoded_domain(input, out)) {
    return false;
  }
  const std::string_view ascii_view = std::string_view(out).substr(start);
  // An empty result is no host, as from an empty input.
  if (ascii_view.empty()) return false;
  if (ends_in_a_number(ascii_view)) {
    std::string address;
    if (!parse_ipv4(ascii_view, address)) return false;
    out.resize(start);
    out.append(address);
  }
  return true;
}

}  // namespace lw::url
