/*
 * Parses the origin once and decides which URLs belong to it, comparing them by their parsed
 * parts. The serialised string built by the constructor feeds the page URLs and the wildcard
 * pattern, and it stays empty when the origin has no host.
 */
#include "shell/page_origin.h"

#include <nlohmann/json.hpp>

namespace lw {

PageOrigin::PageOrigin(std::string_view origin) : url_(parse_url(origin)) {
  // Kept as parsed: "HTTPS://App.linkward.invalid:443" is "https://app.linkward.invalid".
  if (url_ && url_->has_host()) origin_ = std::string(url_->scheme()) + "://" + std::string(url_->host());
}

bool PageOrigin::contains(std::string_view url) const {
  if (!url_ || !url_->has_host()) return false;
  std::optional<Url> parsed = parse_url(url);
  return parsed && parsed->has_host() && parsed->scheme() == url_->scheme() &&
         parsed->hostname() == url_->hostname() && parsed->port_number() == url_->port_number();
}

std::string PageOrigin::url_of(std::string_view path) const {
  std::string url = origin_ + "/";
  // Drops one leading slash, so "/index.html" and "index.html" give the same URL.
  url += path.starts_with('/') ? path.substr(1) : path;
  return url;
}

std::string PageOrigin::pattern() const { return origin_ + "/*"; }

std::string PageOrigin::script_test() const {
  // An origin without a host matches no document.
  if (!url_ || !url_->has_host()) return "false";
  std::string protocol = std::string(url_->scheme()) + ":";
  // JSON quoting escapes both strings into valid script string literals.
  return "location.protocol === " + nlohmann::json(protocol).dump() +
         " && location.host === " + nlohmann::json(std::string(url_->host())).dump();
}

}  // namespace lw
