// JSON text in the two layouts the data files and the page expect, and a strict reader
// that keeps what a general parser throws away (repeated keys, the kind of a number).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace lw {

// Writes JSON text: compact (no whitespace) or pretty (two-space indent, no final line
// feed). Strings carry only the escapes JSON requires.
class JsonWriter {
 public:
  explicit JsonWriter(bool pretty = false) : pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(bool b);
  void value(std::uint64_t n);
  void null();
  // Appends already-serialised compact JSON as one value.
  void raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(std::size_t depth);

  struct Level {
    bool object;
    std::size_t count;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> stack_;
  std::string out_;
};

void append_json_string(std::string& out, std::string_view s);

// A parsed JSON value that keeps every object member in document order, repeated keys
// included, and tells unsigned integers from other numbers.
struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, Unsigned, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  double number = 0;
  std::string string;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Exactly one JSON value with nothing but JSON whitespace around it; fails on a byte-order
// mark, invalid UTF-8, trailing text and nesting deeper than a record can be.
Result<JsonValue> parse_json_strict(std::string_view text);

// The same tree from a value nlohmann-json has already parsed (repeated keys are gone by
// then; the parser kept the last).
JsonValue json_value_from(const nlohmann::json& v);

}  // namespace lw
