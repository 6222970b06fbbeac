#include "routing/clean.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace lw {
namespace {

constexpr int kMaxUnwrapPasses = 4;

enum class HostTest { kEndsWith, kEquals, kGoogle };
enum class PathTest { kNone, kContains, kEquals, kStartsWith };

struct Wrapper {
  HostTest host_test;
  std::string_view host;
  PathTest path_test;
  std::string_view path;
  std::string_view key;
};

// Order matters: the first row that fits decides.
constexpr std::array<Wrapper, 9> kWrappers = {{
    {HostTest::kEndsWith, "safelinks.protection.outlook.com", PathTest::kNone, "", "url"},
    {HostTest::kEquals, "l.facebook.com", PathTest::kNone, "", "u"},
    {HostTest::kEquals, "lm.facebook.com", PathTest::kNone, "", "u"},
    {HostTest::kEquals, "slack-redir.net", PathTest::kNone, "", "url"},
    {HostTest::kEquals, "l.messenger.com", PathTest::kNone, "", "u"},
    {HostTest::kEquals, "l.instagram.com", PathTest::kNone, "", "u"},
    {HostTest::kEquals, "statics.teams.cdn.office.net", PathTest::kContains, "safelinks", "url"},
    {HostTest::kGoogle, "google.", PathTest::kEquals, "/url", "q"},
    {HostTest::kEndsWith, "linkedin.com", PathTest::kStartsWith, "/redir/redirect", "url"},
}};

bool host_fits(const Wrapper& w, std::string_view host) {
  switch (w.host_test) {
    case HostTest::kEndsWith:
      return host.ends_with(w.host);
    case HostTest::kEquals:
      return host == w.host;
    case HostTest::kGoogle:
      if (host.starts_with("www.")) host.remove_prefix(4);
      return host.starts_with(w.host);
  }
  return false;
}

bool path_fits(const Wrapper& w, std::string_view path) {
  switch (w.path_test) {
    case PathTest::kNone:
      return true;
    case PathTest::kContains:
      return path.find(w.path) != std::string_view::npos;
    case PathTest::kEquals:
      return path == w.path;
    case PathTest::kStartsWith:
      return path.starts_with(w.path);
  }
  return false;
}

// The redirect target of one wrapper, parsed; nullopt when the URL is no wrapper or does
// not hold a usable target.
std::optional<Url> unwrap_once(const Url& url) {
  if (!url.has_host()) return std::nullopt;
  const std::string host = ascii_lower(url.hostname());
  const std::string_view path = url.pathname();
  for (const Wrapper& w : kWrappers) {
    if (!host_fits(w, host) || !path_fits(w, path)) continue;
    std::optional<std::string> target = query_param(url, w.key);
    // Google's "q" also carries plain search texts; "url" is read only when "q" is absent.
    if (!target && w.host_test == HostTest::kGoogle) target = query_param(url, "url");
    if (!target) return std::nullopt;
    auto parsed = parse_url(*target);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
    return parsed;
  }
  return std::nullopt;
}

// A target becomes the link as its serialisation, which parses to the target again (the
// parser's output is a fixed point of it), so each pass goes on with the parsed target.
ParsedLink unwrap_parsed(ParsedLink link) {
  for (int pass = 0; pass < kMaxUnwrapPasses && link.url; ++pass) {
    std::optional<Url> next = unwrap_once(*link.url);
    if (!next || next->href() == link.text) break;
    link.text = next->href();
    link.url = std::move(next);
  }
  return link;
}

ParsedLink strip_parsed(ParsedLink link) {
  if (!link.url) return link;
  auto query = link.url->query();
  if (!query) return link;
  // The pairs keep their decoded bytes as they are: a legacy-encoded value such as
  // "q=caf%E9" must be written back as it came, not as U+FFFD.
  std::vector<QueryPair> pairs = form_urlencoded_parse_bytes(*query);
  const size_t count = pairs.size();
  std::vector<QueryPair> kept = tracking_filter(std::move(pairs));
  if (kept.size() == count) return link;
  std::optional<std::string> new_query;
  if (!kept.empty()) new_query = form_urlencoded_serialize(kept);
  Url stripped = link.url->with_query(new_query);
  link.text = stripped.href();
  // An opaque path may end in spaces that the parser trims once no query follows them.
  link.url = stripped.has_opaque_path() ? parse_url(link.text) : std::move(stripped);
  return link;
}

}  // namespace

ParsedLink parse_link(std::string text) {
  std::optional<Url> url = parse_url(text);
  return ParsedLink{std::move(text), std::move(url)};
}

ParsedLink clean_parsed_link(ParsedLink link) { return strip_parsed(unwrap_parsed(std::move(link))); }

std::string clean_link(std::string_view link) {
  return clean_parsed_link(parse_link(std::string(link))).text;
}

std::string unwrap_redirects(std::string_view link) {
  return unwrap_parsed(parse_link(std::string(link))).text;
}

bool is_tracking_name(std::string_view name, std::span<const std::string_view> listed) {
  if (starts_with_ignoring_ascii_case(name, "utm_")) return true;
  return std::ranges::any_of(listed,
                             [name](std::string_view n) { return equals_ignoring_ascii_case(name, n); });
}

bool is_tracking_param(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "si",     "gclid",  "dclid",  "yclid",  "_hsmi",  "fbclid",  "gbraid",
      "wbraid", "mc_eid", "mc_cid", "igshid", "_hsenc", "msclkid", "mkt_tok",
  };
  return is_tracking_name(name, kNames);
}

std::vector<QueryPair> tracking_filter(std::vector<QueryPair> pairs) {
  std::erase_if(pairs, [](const QueryPair& pair) { return is_tracking_param(pair.name); });
  return pairs;
}

std::string strip_tracking_params(std::string_view link) {
  return strip_parsed(parse_link(std::string(link))).text;
}

std::optional<std::string> query_param(const Url& url, std::string_view name) {
  auto query = url.query();
  if (!query) return std::nullopt;
  // Only names are decoded on the way; a wrapper's long target is decoded once, when found.
  std::string_view rest = *query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    if (form_urlencoded_decode(piece.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : form_urlencoded_decode(piece.substr(eq + 1));
  }
  return std::nullopt;
}

std::string host_of(std::string_view link) {
  auto url = parse_url(link);
  return url ? host_of(*url) : std::string();
}

std::string host_of(const Url& url) {
  if (!url.has_host()) return {};
  std::string host = ascii_lower(url.hostname());
  if (host.starts_with("www.")) host.erase(0, 4);
  return host;
}

}  // namespace lw
