// Link cleaning: redirect wrappers of mail, chat and search services are unwrapped, and
// tracking parameters are removed from the query. Pure functions of text; they never fail.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace lw {

// A link as it goes on, byte for byte, and the URL that text parses to (nullopt when it is
// no URL), so that cleaning, the routable check and the site rules parse it only once.
struct ParsedLink {
  std::string text;
  std::optional<Url> url;
};

// The link with its text parsed.
ParsedLink parse_link(std::string text);

// clean_link for a parsed link, parsing only the targets of redirect wrappers.
ParsedLink clean_parsed_link(ParsedLink link);

// unwrap_redirects, then strip_tracking_params on its result.
std::string clean_link(std::string_view link);

// The address a redirect wrapper points at, followed through at most four wrappers; the
// text unchanged when it is no known wrapper or its target is no http(s) URL.
std::string unwrap_redirects(std::string_view link);

// The link without its tracking parameters; byte for byte the input when none is there.
std::string strip_tracking_params(std::string_view link);

// Whether a query parameter name is a tracking parameter: "utm_..." or one of a fixed list,
// compared with ASCII letters lower-cased.
bool is_tracking_param(std::string_view name);
// The same for a list of lower-case names of any length.
bool is_tracking_name(std::string_view name, std::span<const std::string_view> listed);

// The pairs worth keeping, in order: those that are not tracking parameters.
std::vector<QueryPair> tracking_filter(std::vector<QueryPair> pairs);

// The decoded value of the first query pair whose decoded name equals name exactly;
// nullopt when the URL has no query or no such pair. A pair without "=" has value "".
std::optional<std::string> query_param(const Url& url, std::string_view name);

// The link's host in lower case without one leading "www.", as site rules see it; "" when
// the text is no URL or has no host.
std::string host_of(std::string_view link);
std::string host_of(const Url& url);

}  // namespace lw
