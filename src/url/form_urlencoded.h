// The application/x-www-form-urlencoded format of query strings and form bodies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lw {

// One name/value pair of an application/x-www-form-urlencoded text.
struct QueryPair {
  std::string name;
  std::string value;
  bool operator==(const QueryPair&) const = default;
};

// Splits at "&", skips empty pieces, splits each at its first "=", reads "+" as a
// space, decodes percent escapes, and replaces invalid UTF-8 with U+FFFD.
std::vector<QueryPair> form_urlencoded_parse(std::string_view input);

// The same split and decoding, but the decoded bytes are kept as they are, valid UTF-8
// or not, so that a legacy-encoded pair survives being written back.
std::vector<QueryPair> form_urlencoded_parse_bytes(std::string_view input);

// Joins pairs as name=value with "&", encoding every byte but ASCII alphanumerics and
// "*-._" as "%XX", and a space as "+".
std::string form_urlencoded_serialize(const std::vector<QueryPair>& pairs);

// Decodes one name or value as form_urlencoded_parse does.
std::string form_urlencoded_decode(std::string_view text);

// Encodes one name or value as form_urlencoded_serialize does.
void form_urlencoded_encode(std::string_view text, std::string& out);

}  // namespace lw
