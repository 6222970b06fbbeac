#include "url/builder.h"

#include <charconv>

namespace lw {

Url UrlBuilder::finish() const {
  Url url;
  std::string& h = url.href_;
  h.reserve(scheme.size() + username.size() + password.size() + host.size() + path.size() +
            query.size() + fragment.size() + 16);
  h.append(scheme);
  url.scheme_end_ = static_cast<std::uint32_t>(h.size());
  h.push_back(':');
  auto here = [&] { return static_cast<std::uint32_t>(h.size()); };
  if (has_host) {
    h.append("//");
    url.username_begin_ = here();
    if (!username.empty() || !password.empty()) {
      h.append(username);
      url.username_end_ = here();
      if (!password.empty()) {
        h.push_back(':');
        url.password_begin_ = here();
        h.append(password);
      } else {
        url.password_begin_ = here();
      }
      url.password_end_ = here();
      h.push_back('@');
    } else {
      url.username_end_ = url.password_begin_ = url.password_end_ = here();
    }
    url.host_begin_ = here();
    h.append(host);
    url.host_end_ = here();
    if (port >= 0) {
      char digits[8];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port);
      h.push_back(':');
      h.append(digits, end);
    }
    url.port_end_ = here();
  } else {
    url.username_begin_ = url.username_end_ = url.password_begin_ = url.password_end_ =
        url.host_begin_ = url.host_end_ = url.port_end_ = here();
    if (!opaque_path && segments > 1 && path.size() >= 2 && path[1] == '/') h.append("/.");
  }
  url.path_begin_ = here();
  h.append(path);
  url.query_begin_ = here();
  if (has_query) {
    h.push_back('?');
    h.append(query);
  }
  url.fragment_begin_ = here();
  if (has_fragment) {
    h.push_back('#');
    h.append(fragment);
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
