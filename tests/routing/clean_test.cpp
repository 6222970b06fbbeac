/*
 * Tests link cleaning: peeling known redirect wrappers off a link, dropping tracking parameters
 * from its query, and the helpers that read a query value or a host. wrap builds a wrapped link
 * with the inner link encoded as one query value. expect_cleaned checks each case twice, once
 * through the string path clean_link and once through clean_parsed_link on a parsed link. Both
 * paths must give the same text, and the parsed result's URL must match what that text parses to.
 */
#include "routing/clean.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_util.h"

namespace lw {
namespace {

// prefix + "<sep>key=" + the inner link encoded as a query value, + rest.
std::string wrap(std::string_view prefix, std::string_view key, std::string_view inner,
                 std::string_view rest = "") {
  std::string out(prefix);
  out += prefix.find('?') == std::string_view::npos ? '?' : '&';
  out += key;
  out += '=';
  // Form-encoding turns the inner link's ':', '/', '?', '&' and '=' into escapes. Without it,
  // "id=7" in the target would split off as a parameter of the outer link.
  form_urlencoded_encode(inner, out);
  // Callers begin rest with '&', so it adds further outer parameters after the wrapped value.
  out += rest;
  return out;
}

struct Case {
  std::string input;
  std::string expected;
};

// A failing expectation prints the input, so one bad case among many can be found.
void expect_cleaned(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(clean_link(c.input), c.expected) << c.input;
    // Cleaned once parsed, the link carries the URL its text parses to.
    ParsedLink link = clean_parsed_link(parse_link(c.input));
    EXPECT_EQ(link.text, c.expected) << c.input;
    // Comparing URL parts, not just text, catches a parsed result whose url no longer agrees with
    // its own text.
    EXPECT_EQ(testing::url_parts(link.url), testing::url_parts(parse_url(link.text))) << c.input;
  }
}

// The lookalike hosts and the "redirect-x" path here are still expected to unwrap, while the host
// with ".evil.example" after it is not.
TEST(CleanLink, UnwrapsEachWrapper) {
  const std::string target = "https://example.com/page?id=7";
  expect_cleaned({
      {wrap("https://nam12.safelinks.protection.outlook.com/", "url", target, "&data=05%7C01&reserved=0"),
       target},
      {wrap("https://evilsafelinks.protection.outlook.com/", "url", target), target},
      {wrap("https://l.facebook.com/l.php", "u", target, "&h=AT0"), target},
      {wrap("https://LM.Facebook.com/l.php", "u", target), target},
      {wrap("https://slack-redir.net/link", "url", target), target},
      {wrap("https://l.messenger.com/l.php", "u", target), target},
      {wrap("https://l.instagram.com/", "u", target, "&e=x"), target},
      {wrap("https://statics.teams.cdn.office.net/evergreen-assets/safelinks/1/atp-safelinks.html", "url",
            target),
       target},
      {wrap("https://www.google.com/url", "q", target, "&sa=D&ust=1"), target},
      {wrap("https://google.co.uk/url", "url", target), target},
      {wrap("https://www.linkedin.com/redir/redirect", "url", target, "&urlhash=a1"), target},
      {wrap("https://notlinkedin.com/redir/redirect-x", "url", target), target},
      // The target comes back in the parser's form.
      {"https://l.facebook.com/l.php?u=HTTPS://EXAMPLE.COM", "https://example.com/"},
      {"https://www.google.de/url?q=http%3A%2F%2Fexample.org%3A80%2Fa%2F..%2Fb", "http://example.org/b"},
  });
}

// When nothing unwraps, the tracking stage still runs. For example, "h=1&fbclid=x" loses fbclid.
// Once a pair is removed the query is rebuilt in form encoding, so "not%20a%20url" returns as
// "not+a+url". The file: case removes nothing and comes back untouched.
TEST(CleanLink, LeavesWhatIsNoUsableWrapper) {
  expect_cleaned({
      // Without the key, with a key that is no URL, or with a target that is not http(s):
      // not unwrapped, but the tracking stage still runs.
      {"https://l.facebook.com/l.php?h=1&fbclid=x", "https://l.facebook.com/l.php?h=1"},
      {"https://slack-redir.net/link?url=not%20a%20url&utm_source=a",
       "https://slack-redir.net/link?url=not+a+url"},
      {"https://l.instagram.com/?u=javascript%3Aalert(1)&igshid=z",
       "https://l.instagram.com/?u=javascript%3Aalert%281%29"},
      {"https://l.messenger.com/?u=file:///C:/x", "https://l.messenger.com/?u=file:///C:/x"},
      // Google's "q" may be a plain search text; "url" beside it is not looked at.
      {"https://www.google.com/url?q=cats&url=https://example.com/",
       "https://www.google.com/url?q=cats&url=https://example.com/"},
      {"https://www.google.com/search?q=https://example.com/",
       "https://www.google.com/search?q=https://example.com/"},
      {"https://www.google.com/URL?q=https://example.com/",
       "https://www.google.com/URL?q=https://example.com/"},
      {"https://mail.google.com/url?q=https://example.com/",
       "https://mail.google.com/url?q=https://example.com/"},
      // Teams wraps only under a lower-case "safelinks" path.
      {"https://statics.teams.cdn.office.net/x/SafeLinks.html?url=https://example.com/",
       "https://statics.teams.cdn.office.net/x/SafeLinks.html?url=https://example.com/"},
      {"https://www.linkedin.com/redir/other?url=https://example.com/",
       "https://www.linkedin.com/redir/other?url=https://example.com/"},
      {"https://l.facebook.com.evil.example/l.php?u=https://example.com/",
       "https://l.facebook.com.evil.example/l.php?u=https://example.com/"},
      {"not a link at all", "not a link at all"},
      {"", ""},
  });
}

TEST(CleanLink, NestedWrappers) {
  const std::string target = "https://example.com/final?id=7&utm_campaign=spring";
  const std::string google = wrap("https://www.google.com/url", "q", target, "&sa=D");
  const std::string safelinks =
      wrap("https://eur01.safelinks.protection.outlook.com/", "url", google, "&data=05");
  // Both layers are peeled, and the target comes back with its utm_campaign still present; only
  // clean_link removes that.
  EXPECT_EQ(unwrap_redirects(safelinks), target);
  EXPECT_EQ(clean_link(safelinks), "https://example.com/final?id=7");

  // Four passes at most: the fifth wrapper stays, wrapping its target, less its tracking.
  const std::string fifth = wrap("https://l.facebook.com/l.php", "u", target, "&h=AT0&utm_source=fb");
  // Five layers deep, so the pass limit is reached before the innermost wrapper is peeled.
  const std::string fourth = wrap("https://slack-redir.net/link", "url", fifth);
  const std::string third = wrap("https://www.linkedin.com/redir/redirect", "url", fourth, "&urlhash=abc");
  const std::string second = wrap(
      "https://statics.teams.cdn.office.net/evergreen-assets/safelinks/1/atp-safelinks.html", "url", third);
  const std::string first =
      wrap("https://eur01.safelinks.protection.outlook.com/", "url", second, "&data=05");
  EXPECT_EQ(unwrap_redirects(first), fifth);
  // Only the outer query of the fifth wrapper is cleaned: utm_source goes and h=AT0 stays. The
  // target's utm_campaign survives because it sits encoded inside the u value.
  EXPECT_EQ(clean_link(first), wrap("https://l.facebook.com/l.php", "u", target, "&h=AT0"));
}

TEST(CleanLink, StripsTrackingParameters) {
  // Names match case-insensitively, and the fragment is never searched. An empty pair survives
  // when nothing is removed but goes once the query is rebuilt. The same rebuild lower-cases
  // "EXAMPLE.com", turns "~" into "%7E" and "bare" into "bare=". Near-miss names such as
  // "utmsource" and "gclid_x" stay, while "utm_" with an empty remainder is dropped.
  expect_cleaned({
      {"https://example.com/p?UTM_Source=x&Keep=1&FBCLID=2&Page=3", "https://example.com/p?Keep=1&Page=3"},
      {"https://example.com/p?utm_source=a&gclid=b#sec", "https://example.com/p#sec"},
      {"https://example.com/p?utm_source=x#frag?utm_medium=y", "https://example.com/p#frag?utm_medium=y"},
      {"https://example.com/p#frag?utm_source=x", "https://example.com/p#frag?utm_source=x"},
      {"https://example.com/p?a=1&&b=2", "https://example.com/p?a=1&&b=2"},
      {"https://example.com/p?a=1&&utm_source=x&b=2", "https://example.com/p?a=1&b=2"},
      {"https://EXAMPLE.com/p?a=1", "https://EXAMPLE.com/p?a=1"},
      {"https://EXAMPLE.com/p?a=1&si=2", "https://example.com/p?a=1"},
      {"https://example.com/?q=a%20b&t=~&bare&utm_id=1", "https://example.com/?q=a+b&t=%7E&bare="},
      {"https://example.com/?utm=1&utmsource=2&xsi=3&gclid_x=4&utm_=5&Utm_X=6",
       "https://example.com/?utm=1&utmsource=2&xsi=3&gclid_x=4"},
      {"https://example.com/"
       "?si=1&gclid=1&dclid=1&yclid=1&_hsmi=1&fbclid=1&gbraid=1&wbraid=1&mc_eid=1"
       "&mc_cid=1&igshid=1&_hsenc=1&msclkid=1&mkt_tok=1&x=y",
       "https://example.com/?x=y"},
      // Nothing removed: the text stays as it came, unnormalised.
      {"HTTPS://Example.com:443/a b/../c?x=%7e&y=a+b&z#f g",
       "HTTPS://Example.com:443/a b/../c?x=%7e&y=a+b&z#f g"},
      {"mailto:someone@example.com?subject=hi", "mailto:someone@example.com?subject=hi"},
      {"mailto:someone@example.com?utm_source=x#f", "mailto:someone@example.com#f"},
      {"javascript:go() ?utm_source=x", "javascript:go()%20"},
      {"https://example.com/?", "https://example.com/?"},
      // A legacy-encoded value keeps its bytes when the query is rebuilt; UTF-8 as before.
      {"https://www.google.com/search?q=caf%E9&utm_source=x", "https://www.google.com/search?q=caf%E9"},
      {"https://www.google.com/search?q=caf%C3%A9+au+lait&utm_source=x",
       "https://www.google.com/search?q=caf%C3%A9+au+lait"},
      {"https://example.com/?n%FF=%FE+x&gclid=1", "https://example.com/?n%FF=%FE+x"},
  });
}

// Names of any length in the list match whole, lower-cased, and nothing near them does.
TEST(CleanLink, TrackingNamesOfAnyLength) {
  // A custom list stands in for the built-in one, but the utm_ prefix still counts:
  // "utm_campaign_of_spring" is tracking and bare "utm" is not.
  static constexpr std::string_view kListed[] = {"si", "x_tracker_campaign_id"};
  const std::pair<std::string_view, bool> cases[] = {
      {"X_Tracker_Campaign_Id", true},
      {"x_tracker_campaign_idx", false},
      {"x_tracker_campaign_i", false},
      {"x_tracke", false},
      {"SI", true},
      {"sid", false},
      {"utm_campaign_of_spring", true},
      {"utm", false},
  };
  for (const auto& [name, tracking] : cases) EXPECT_EQ(is_tracking_name(name, kListed), tracking) << name;
}

TEST(CleanLink, TrackingFilterKeepsNamesAsTheyCame) {
  std::vector<QueryPair> pairs = {{"Keep", "1"}, {"UTM_medium", "x"}, {"Si", ""}, {"id", "a b"}};
  // Names are lower-cased only for the comparison. Survivors keep their spelling and order, and
  // "Si" goes even with an empty value.
  EXPECT_EQ(tracking_filter(pairs), (std::vector<QueryPair>{{"Keep", "1"}, {"id", "a b"}}));
}

// The name match is case-sensitive and the first match wins, so "URL=a&url=b&url=c" gives "b". A
// bare key yields "" rather than nullopt, and both name and value are form-decoded. An invalid
// UTF-8 escape comes back as the replacement character, and a '?' inside the fragment is not
// searched.
TEST(CleanLink, QueryParam) {
  struct {
    const char* link;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"https://x.example/?URL=a&url=b&url=c", "url", "b"},
      {"https://x.example/?URL=a", "url", std::nullopt},
      {"https://x.example/?url", "url", ""},
      {"https://x.example/?a%20b=c+d", "a b", "c d"},
      {"https://x.example/?u=%E9", "u", "\xEF\xBF\xBD"},
      {"https://x.example/", "url", std::nullopt},
      {"https://x.example/#?url=a", "url", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.link);
    // ASSERT ends this test at the first unparsable link so *url is never read empty.
    ASSERT_TRUE(url) << c.link;
    EXPECT_EQ(query_param(*url, c.name), c.value) << c.link;
  }
}

TEST(CleanLink, HostOf) {
  struct {
    const char* link;
    const char* host;
  } cases[] = {
      {"https://WWW.Example.COM/x", "example.com"},
      {"https://www.www.example.com/", "www.example.com"},
      {"https://wwwx.example/", "wwwx.example"},
      {"http://www./", ""},
      {"https://www/", "www"},
      {"http://[2001:DB8::1]:8080/", "[2001:db8::1]"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"https://b\xC3\xBC"
       "cher.de/",
       "xn--bcher-kva.de"},
      {"foo://WWW.Host/", "host"},
      {"file:///C:/x.html", ""},
      {"file://server/share/x", "server"},
      {"mailto:a@example.com", ""},
      {"example.com", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host_of(c.link), c.host) << c.link;
}

}  // namespace
}  // namespace lw
