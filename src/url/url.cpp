/*
 * Implements the Url accessors that need more than a slice of href_. Whether "?", "#" or a port is
 * present comes from the has_query_, has_fragment_ and port_ fields, since an empty slice cannot
 * tell an absent component from an empty one. origin chooses by scheme type and parses a blob
 * URL's path once more; with_query copies the URL, splices href_ and moves only the fragment
 * offset.
 */
#include "url/url.h"

#include "url/scheme.h"

namespace lw {

std::string_view Url::port() const {
  // A negative port_ stands for a port that is absent or the scheme's default; otherwise host_end_
  // is the ":" and the digits follow it.
  if (port_ < 0) return {};
  return view(host_end_ + 1, port_end_);
}

std::optional<std::uint16_t> Url::port_number() const {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::string_view Url::search() const {
  // A lone "?" spans one byte, so "a?#b" gives fragment_begin_ - query_begin_ == 1 and an empty
  // search, like an absent query.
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
  // A blob URL takes the origin of its path only when that path parses as an http or https URL;
  // anything else gives "null".
  if (scheme() == "blob") {
    auto inner = parse_url(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
  }
  return "null";
}

std::string Url::href_with_query(std::optional<std::string_view> new_query) const {
  return with_query(new_query).href_;
}

Url Url::with_query(std::optional<std::string_view> new_query) const {
  // Every component up to the query stays where it is; the fragment moves with the query.
  Url out = *this;
  out.href_.resize(query_begin_);
  if (new_query) {
    out.href_.push_back('?');
    out.href_.append(*new_query);
  }
  out.fragment_begin_ = static_cast<std::uint32_t>(out.href_.size());
  // Copying from the old fragment_begin_ brings "#" and the fragment, or nothing when
  // fragment_begin_ was already href's end.
  out.href_.append(href_, fragment_begin_);
  out.has_query_ = new_query.has_value();
  return out;
}

}  // namespace lw
