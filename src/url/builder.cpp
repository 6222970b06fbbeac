/*
 * Serialises the builder's components into one Url. The exact length is summed first and href_ is
 * resized once. Scheme, authority, path, query and fragment are then copied in that order through
 * a cursor, and each component's offsets are recorded as the cursor passes. An absent component
 * gets an empty range at the current position, so the offsets never decrease.
 */
#include "url/builder.h"

#include <charconv>
#include <cstring>

namespace lw {

Url UrlBuilder::finish() const {
  Url url;
  // Without a host no userinfo is written; with one, "@" appears only when the username or
  // password is non-empty.
  const bool credentials = has_host && (!username.empty() || !password.empty());
  char port_digits[8];
  size_t port_size = 0;
  // A negative port means none; the digit count is the end pointer to_chars returns minus the
  // start.
  if (has_host && port >= 0) {
    port_size = static_cast<size_t>(std::to_chars(port_digits, port_digits + sizeof port_digits, port).ptr -
                                    port_digits);
  }
  // A path that would read as a host when there is none keeps "/." in front of it.
  const bool dot_before_path =
      !has_host && !opaque_path && segments > 1 && path.size() >= 2 && path[1] == '/';
  const size_t size = scheme.size() + 1 + (has_host ? 2 + host.size() : 0) +
                      (credentials ? username.size() + (password.empty() ? 0 : 1 + password.size()) + 1 : 0) +
                      (port_size ? 1 + port_size : 0) + (dot_before_path ? 2 : 0) + path.size() +
                      (has_query ? 1 + query.size() : 0) + (has_fragment ? 1 + fragment.size() : 0);

  // Written in one piece: the size is known, and each part is copied once.
  std::string& h = url.href_;
  h.resize(size);
  char* const begin = h.data();
  char* out = begin;
  // An empty view may have no data at all, which memcpy must not be given.
  auto put = [&](std::string_view text) {
    if (text.empty()) return;
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  auto here = [&] { return static_cast<std::uint32_t>(out - begin); };
  put(scheme);
  url.scheme_end_ = here();
  *out++ = ':';
  if (has_host) {
    put("//");
    url.username_begin_ = here();
    if (credentials) {
      put(username);
      url.username_end_ = here();
      if (!password.empty()) *out++ = ':';
      // The password range begins after the colon, so with no password it is empty and equals
      // username_end_.
      url.password_begin_ = here();
      put(password);
      url.password_end_ = here();
      *out++ = '@';
    } else {
      url.username_end_ = url.password_begin_ = url.password_end_ = here();
    }
    url.host_begin_ = here();
    put(host);
    url.host_end_ = here();
    if (port_size) {
      *out++ = ':';
      put(std::string_view(port_digits, port_size));
    }
    url.port_end_ = here();
  } else {
    url.username_begin_ = url.username_end_ = url.password_begin_ = url.password_end_ = url.host_begin_ =
        url.host_end_ = url.port_end_ = here();
    if (dot_before_path) put("/.");
  }
  url.path_begin_ = here();
  put(path);
  url.query_begin_ = here();
  if (has_query) {
    *out++ = '?';
    put(query);
  }
  url.fragment_begin_ = here();
  if (has_fragment) {
    *out++ = '#';
    put(fragment);
  }
  url.port_ = port;
  url.scheme_type_ = type;
  url.has_host_ = has_host;
  url.opaque_path_ = opaque_path;
  url.has_query_ = has_query;
  url.has_fragment_ = has_fragment;
  return url;
}

}  // namespace lw
