/*
 * Reads and writes application/x-www-form-urlencoded text. form_decode turns "+" into a space and
 * valid "%XX" escapes into bytes. form_parse splits the input into pairs and decodes each, either
 * keeping the raw bytes or replacing invalid UTF-8. The encoder escapes each byte that kFormSet
 * holds and writes a space as "+".
 */
#include "url/form_urlencoded.h"

#include "base/text.h"
#include "url/character_sets.h"
#include "url/percent_encoding.h"

namespace lw {
namespace {

void form_decode(std::string_view text, std::string& out) {
  // run marks the first byte not yet copied; each rewrite flushes the pending run, and the tail is
  // flushed after the loop.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.append(text.data() + run, i - run);
      out.push_back(' ');
      run = i + 1;
    } else if (c == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
               is_ascii_hex_digit(text[i + 2])) {
      out.append(text.data() + run, i - run);
      // Both hex digits must lie within text, so "%4" at the end or "%zz" stays literal; "%41"
      // gives byte 0x41 and i skips the two digits.
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
      run = i + 1;
    }
  }
  out.append(text.data() + run, text.size() - run);
}

std::vector<QueryPair> form_parse(std::string_view input, bool replace_invalid) {
  std::vector<QueryPair> pairs;
  std::string scratch;
  while (!input.empty()) {
    size_t amp = input.find('&');
    std::string_view piece = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // Only the first "=" splits: "a=b=c" gives name "a" and value "b=c"; "a" alone gives an empty
    // value.
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    QueryPair& pair = pairs.emplace_back();
    if (!replace_invalid) {
      form_decode(name, pair.name);
      form_decode(value, pair.value);
      continue;
    }
    // UTF-8 is judged on the decoded bytes, since an escape can produce any byte.
    scratch.clear();
    form_decode(name, scratch);
    append_utf8_replacing_invalid(scratch, pair.name);
    scratch.clear();
    form_decode(value, scratch);
    append_utf8_replacing_invalid(scratch, pair.value);
  }
  return pairs;
}

}  // namespace

std::string form_urlencoded_decode(std::string_view text) {
  std::string bytes, out;
  form_decode(text, bytes);
  append_utf8_replacing_invalid(bytes, out);
  return out;
}

std::vector<QueryPair> form_urlencoded_parse(std::string_view input) { return form_parse(input, true); }

std::vector<QueryPair> form_urlencoded_parse_bytes(std::string_view input) {
  return form_parse(input, false);
}

void form_urlencoded_encode(std::string_view text, std::string& out) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == ' ') {
      out.push_back('+');
    } else if (url::kFormSet.has(u)) {
      url::percent_encode_byte(u, out);
    } else {
      out.push_back(c);
    }
  }
}

std::string form_urlencoded_serialize(const std::vector<QueryPair>& pairs) {
  std::string out;
  for (const QueryPair& pair : pairs) {
    // Every pair writes "=", so "a" parsed and serialised again becomes "a=".
    if (!out.empty()) out.push_back('&');
    form_urlencoded_encode(pair.name, out);
    out.push_back('=');
    form_urlencoded_encode(pair.value, out);
  }
  return out;
}

}  // namespace lw
