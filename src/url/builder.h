// The components of a URL while the parser fills them in, and their serialisation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "url/scheme.h"
#include "url/url.h"

namespace lw {
namespace url {

// A Windows drive letter: an ASCII letter and ":" or "|".
inline bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

inline bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

}  // namespace url

// The components of the URL being parsed; one per thread, reused so that parsing
// allocates nothing but the finished Url's buffer once it has warmed up.
struct UrlBuilder {
  std::string scheme;
  url::SchemeType type = url::kNotSpecial;
  std::string username;
  std::string password;
  std::string host;
  bool has_host = false;
  std::int32_t port = -1;
  std::string path;  // "/seg" per segment, or the opaque path
  int segments = 0;
  bool opaque_path = false;
  // The query and fragment are views: of the input or the base URL where they need no
  // escaping, which is most of the time, else of the escaped text in the buffers below.
  std::string_view query;
  bool has_query = false;
  std::string_view fragment;
  bool has_fragment = false;
  std::string escaped_query;
  std::string escaped_fragment;
  std::string buffer;
  std::string input;

  void reset() {
    scheme.clear();
    type = url::kNotSpecial;
    username.clear();
    password.clear();
    host.clear();
    has_host = false;
    port = -1;
    path.clear();
    segments = 0;
    opaque_path = false;
    query = {};
    has_query = false;
    fragment = {};
    has_fragment = false;
    buffer.clear();
  }

  bool special() const { return type != url::kNotSpecial; }

  void set_scheme(std::string_view s) {
    scheme.assign(s);
    type = url::scheme_type(s);
  }

  void copy_authority(const Url& base) {
    username.assign(base.username());
    password.assign(base.password());
    host.assign(base.hostname());
    has_host = base.has_host();
    port = base.port_;
  }

  void copy_path(const Url& base) {
    path.assign(base.pathname());
    opaque_path = base.has_opaque_path();
    segments = 0;
    if (!opaque_path) {
      for (char c : path) segments += c == '/';
    }
  }

  void copy_query(const Url& base) {
    auto q = base.query();
    has_query = q.has_value();
    query = q.value_or(std::string_view());
  }

  std::string_view first_segment() const {
    if (segments == 0) return {};
    size_t end = path.find('/', 1);
    return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }

  void push_segment(std::string_view segment) {
    path.push_back('/');
    path.append(segment);
    ++segments;
  }

  void shorten_path() {
    if (type == url::kFile && segments == 1 && url::is_normalized_drive_letter(first_segment())) return;
    if (segments == 0) return;
    path.resize(path.rfind('/'));
    --segments;
  }

  // The finished URL: the serialisation of the components with their offsets in it.
  Url finish() const;

  // Runs the basic URL parser over input with tabs and newlines removed and valid
  // UTF-8; false when it fails.
  bool parse(std::string_view input, const Url* base);
};

}  // namespace lw
