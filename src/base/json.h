// JSON in this program, and which tree is used where:
//
// - JsonValue (here) is what every record is read from: the data files and the pipe
//   message. Their reads must refuse a key given twice and tell an unsigned integer from
//   other numbers ("ts" of 1.5 or 1e9 fails), which nlohmann-json's own tree no longer
//   shows, so parse_json_strict builds JsonValue from nlohmann's SAX parser instead.
// - nlohmann::json is the general tree where neither matters: the page's command
//   arguments and bridge messages as the desktop shell hands them over (the `config` of
//   save_config is converted by json_value_from and then read as a record), Chromium's
//   "Local State", and the registry stand-in's file, which it also writes.
// - JsonWriter (here) writes every record, command answer, event and pipe message, in the
//   compact layout or the pretty one of the data files.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace lw {

// Writes JSON text: compact (no whitespace) or pretty (two-space indent, no final line
// feed). Strings carry only the escapes JSON requires. The text grows in a buffer of its
// own rather than a character at a time: a data file is tens of kilobytes.
class JsonWriter {
 public:
  explicit JsonWriter(bool pretty = false) : pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  // A key that needs no escape (a record's field name): written without looking at it.
  void plain_key(std::string_view k);
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(bool b);
  void value(std::uint64_t n);
  void null();

  const std::string& str() const {
    out_.resize(len_);
    return out_;
  }
  std::string take() {
    out_.resize(len_);
    len_ = 0;
    return std::move(out_);
  }

 private:
  // Room for n more bytes at the end of the text.
  char* room(std::size_t n) {
    if (out_.size() - len_ < n) grow(n);
    return out_.data() + len_;
  }
  void grow(std::size_t n);
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void put(std::string_view s);
  void put_string(std::string_view s);
  void before_value();
  void newline_indent(std::size_t depth);

  struct Level {
    bool object;
    std::size_t count;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> stack_;
  // Written up to len_; the rest is room already allocated.
  mutable std::string out_;
  std::size_t len_ = 0;
};

// A parsed JSON value that keeps every object member in document order, repeated keys
// included, and tells unsigned integers from other numbers.
struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBool, kUnsigned, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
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
// mark, invalid UTF-8, trailing text and nesting deeper than a record can be. A syntax
// error says where, as "parse error at line 3, column 1: ...".
Result<JsonValue> parse_json_strict(std::string_view text);

// The text of one of nlohmann-json's errors without the bracketed name it starts with,
// which means nothing to the person who edits the file.
std::string json_error_text(const std::exception& e);

// The same tree from a value nlohmann-json has already parsed (repeated keys are gone by
// then; the parser kept the last).
JsonValue json_value_from(const nlohmann::json& v);

}  // namespace lw
