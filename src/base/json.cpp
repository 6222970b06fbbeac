/*
 * Writes and reads the program's JSON. JsonWriter appends into out_, sized ahead, of which only
 * the first len_ bytes are text; every key and value first passes through before_value, which uses
 * the stack of open levels and after_key_ to place commas and pretty indents. parse_json_strict
 * feeds nlohmann-json's SAX parser into TreeBuilder, which links each value into the innermost
 * open container and keeps repeated keys, and turns any refusal into an Error. json_value_from
 * builds the same tree from an already parsed nlohmann value.
 */
#include "base/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

namespace lw {

namespace {

// For each byte: 0 when it stands for itself in a JSON string, else the letter of its
// short escape, or 'u' for \u00XX.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}();

// Whether any of eight bytes needs an escape: a control character, a quotation mark or a
// reverse solidus.
bool any_escape(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // Subtracting 0x20 from each byte borrows into its high bit only for bytes below 0x20, and ~x
  // drops bytes whose high bit was already set: 0x0A becomes 0xEA and counts, 0xC3 becomes 0xA3
  // but is dropped, 0x41 becomes 0x21 and sets nothing.
  std::uint64_t below_space = (x - kOnes * 0x20) & ~x & kHigh;
  // XOR turns a byte equal to the quotation mark or the reverse solidus into zero, which has_zero
  // then finds the same way.
  return (below_space | has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\'))) != 0;
}

}  // namespace

// From an empty buffer with n of 10 this gives 266 bytes; otherwise doubling keeps repeated
// appends cheap.
void JsonWriter::grow(std::size_t n) { out_.resize(std::max(out_.size() * 2, len_ + n + 256)); }

void JsonWriter::put(std::string_view s) {
  if (s.empty()) return;
  std::memcpy(room(s.size()), s.data(), s.size());
  len_ += s.size();
}

void JsonWriter::put_string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Six bytes per input byte is the longest escape, so one check covers the whole string.
  char* out = room(s.size() * 6 + 2);
  char* p = out;
  *p++ = '"';
  const char* in = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight bytes go over together while none of them needs an escape, which is almost
    // always; the last few and an escape's neighbours go one at a time.
    for (std::uint64_t x; i + 8 <= n; i += 8, p += 8) {
      std::memcpy(&x, in + i, 8);
      // On a break neither i nor p has moved past this word, so the byte loop below starts at its
      // first byte.
      if (any_escape(x)) break;
      std::memcpy(p, &x, 8);
    }
    // At most eight bytes go one at a time before whole words are tried again, so one escape does
    // not slow the rest of the string.
    const std::size_t stop = std::min(n, i + 8);
    for (; i < stop; ++i) {
      auto u = static_cast<unsigned char>(in[i]);
      char escape = kEscapes[u];
      if (escape == 0) {
        *p++ = in[i];
        continue;
      }
      *p++ = '\\';
      *p++ = escape;
      if (escape == 'u') {
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[u >> 4];
        *p++ = kHex[u & 15];
      }
    }
  }
  *p++ = '"';
  len_ += static_cast<std::size_t>(p - out);
}

void JsonWriter::newline_indent(std::size_t depth) {
  char* p = room(1 + depth * 2);
  *p = '\n';
  std::memset(p + 1, ' ', depth * 2);
  len_ += 1 + depth * 2;
}

// Nothing is written right after a key, whose colon is already out, or for a top-level value;
// inside a level a comma goes before every entry but the first, and the pretty layout adds a line
// break indented two spaces per open level.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  if (top.count++ > 0) put(',');
  if (pretty_) newline_indent(stack_.size());
}

void JsonWriter::begin_object() {
  before_value();
  put('{');
  stack_.push_back({true, 0});
}

void JsonWriter::end_object() {
  // An empty object stays {} with nothing between; one with members gets its closer on a new line
  // at the parent's indent.
  bool had = stack_.back().count > 0;
  stack_.pop_back();
  if (pretty_ && had) newline_indent(stack_.size());
  put('}');
}

void JsonWriter::begin_array() {
  before_value();
  put('[');
  stack_.push_back({false, 0});
}

void JsonWriter::end_array() {
  bool had = stack_.back().count > 0;
  stack_.pop_back();
  if (pretty_ && had) newline_indent(stack_.size());
  put(']');
}

void JsonWriter::key(std::string_view k) {
  before_value();
  put_string(k);
  put(pretty_ ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}

void JsonWriter::plain_key(std::string_view k) {
  before_value();
  // Four bytes past the key cover both quotes, the colon and the space of the pretty layout.
  char* p = room(k.size() + 4);
  *p++ = '"';
  std::memcpy(p, k.data(), k.size());
  p += k.size();
  *p++ = '"';
  *p++ = ':';
  if (pretty_) *p++ = ' ';
  len_ += k.size() + (pretty_ ? 4 : 3);
  after_key_ = true;
}

void JsonWriter::value(std::string_view s) {
  before_value();
  put_string(s);
}

void JsonWriter::value(bool b) {
  before_value();
  put(b ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::value(std::uint64_t n) {
  before_value();
  char* p = room(20);
  len_ += static_cast<std::size_t>(std::to_chars(p, p + 20, n).ptr - p);
}

void JsonWriter::null() {
  before_value();
  put("null");
}

namespace {

// Records nest a few levels; anything far deeper is not one of ours and is refused before
// it can exhaust the stack of the recursive readers.
constexpr std::size_t kMaxDepth = 64;

// stack_ points at the open arrays and objects, innermost last; each value lands in the innermost
// one, and in an object it takes the key the last key event left in pending_key_, so a repeated
// key becomes a member of its own.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonValue root;
  std::string error;  // the parser's, when it stopped at a syntax error

  bool null() override { return add(JsonValue{}); }
  bool boolean(bool b) override {
    JsonValue v;
    v.kind = JsonValue::Kind::kBool;
    v.boolean = b;
    return add(std::move(v));
  }
  bool number_integer(number_integer_t n) override {
    JsonValue v;
    v.kind = JsonValue::Kind::kNumber;
    v.number = static_cast<double>(n);
    return add(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) override {
    JsonValue v;
    v.kind = JsonValue::Kind::kUnsigned;
    v.unsigned_value = n;
    v.number = static_cast<double>(n);
    return add(std::move(v));
  }
  bool number_float(number_float_t n, const string_t&) override {
    JsonValue v;
    v.kind = JsonValue::Kind::kNumber;
    v.number = n;
    return add(std::move(v));
  }
  bool string(string_t& s) override {
    JsonValue v;
    v.kind = JsonValue::Kind::kString;
    v.string = std::move(s);
    return add(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonValue::Kind::kObject); }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonValue::Kind::kArray); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = json_error_text(e);
    return false;
  }

 private:
  // The pointers on stack_ stay valid: a parent's vector grows only while it is innermost, and by
  // then every child it holds is closed and off the stack.
  JsonValue* place(JsonValue v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    JsonValue* parent = stack_.back();
    if (parent->kind == JsonValue::Kind::kArray) {
      parent->items.push_back(std::move(v));
      return &parent->items.back();
    }
    parent->members.push_back({std::move(pending_key_), std::move(v)});
    return &parent->members.back().value;
  }
  bool add(JsonValue v) {
    place(std::move(v));
    return true;
  }
  bool open(JsonValue::Kind kind) {
    // Checked before pushing, so 64 nested containers are accepted and the 65th stops the parse
    // with no parser message.
    if (stack_.size() >= kMaxDepth) return false;
    JsonValue v;
    v.kind = kind;
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<JsonValue*> stack_;
  std::string pending_key_;
};

}  // namespace

Result<JsonValue> parse_json_strict(std::string_view text) {
  // The parser would skip a byte-order mark; a data file that has one is not ours.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return Error{"byte-order mark before the JSON value"};
  }
  TreeBuilder builder;
  bool ok = false;
  try {
    // The last argument asks for strict parsing, under which text after the value is an error.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                   true);
  } catch (const std::exception& e) {
    return Error{json_error_text(e)};
  }
  // Without a parser message the builder refused on its own, which for JSON text is the depth
  // limit in open.
  if (!ok) return Error{builder.error.empty() ? "the text nests deeper than any record" : builder.error};
  return std::move(builder.root);
}

std::string json_error_text(const std::exception& e) {
  std::string what = e.what();
  // A text like "[json.exception.<name>] message" becomes "message"; one without that prefix is
  // kept whole.
  if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string::npos) {
    what.erase(0, close + 2);
  }
  return what;
}

JsonValue json_value_from(const nlohmann::json& v) {
  JsonValue out;
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      out.kind = JsonValue::Kind::kBool;
      out.boolean = v.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      out.kind = JsonValue::Kind::kUnsigned;
      out.unsigned_value = v.get<std::uint64_t>();
      out.number = static_cast<double>(out.unsigned_value);
      break;
    // Signed integers and floats both become kNumber, as in TreeBuilder; null and any other kind
    // stay the default kNull.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_float:
      out.kind = JsonValue::Kind::kNumber;
      out.number = v.get<double>();
      break;
    case nlohmann::json::value_t::string:
      out.kind = JsonValue::Kind::kString;
      out.string = v.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      out.kind = JsonValue::Kind::kArray;
      for (const auto& item : v) out.items.push_back(json_value_from(item));
      break;
    case nlohmann::json::value_t::object:
      out.kind = JsonValue::Kind::kObject;
      for (const auto& [key, value] : v.items()) out.members.push_back({key, json_value_from(value)});
      break;
    default:
      break;
  }
  return out;
}

}  // namespace lw
