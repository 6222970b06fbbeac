#include "url/url.h"

#include "url/scheme.h"

namespace lw {

std::string_view Url::port() const {
  if (port_ < 0) return {};
  return view(host_end_ + 1, port_end_);
}

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::string_view Url::search() const {
  if (!has_query_ || fragment_begin_ - query_begin_ <= 1) return {};
  return view(query_begin_, fragment_begin_);
}

std::string_view Url::hash() const {
  if (!has_fragment_ || href_.size() - fragment_begin_ <= 1) return {};
  return view(fragment_begin_, static_cast<std::uint32_t>(href_.size()));
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  return view(query_begin_ + 1, fragment_begin_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return view(fragment_begin_ + 1, static_cast<std::uint32_t>(href_.size()));
}

bool Url::is_special() const { return scheme_type_ != url::kNotSpecial; }

std::string Url::origin() const {
  switch (scheme_type_) {
    case url::kHttp:
    case url::kHttps:
    case url::kWs:
    case url::kWss:
    case url::kFtp:
      return std::string(protocol()) + "//" + std::string(host());
    default:
      break;
  }
  if (scheme() == "blob") {
    auto inner = parse_url(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
  }
  return "null";
}

std::string Url::href_with_query(std::optional<std::string_view> new_query) const {
  std::string out;
  std::string_view tail = view(fragment_begin_, static_cast<std::uint32_t>(href_.size()));
  out.reserve(query_begin_ + (new_query ? new_query->size() + 1 : 0) + tail.size());
  out.append(href_, 0, query_begin_);
  if (new_query) {
    out.push_back('?');
    out.append(*new_query);
  }
  out.append(tail);
  return out;
}

}  // namespace lw
