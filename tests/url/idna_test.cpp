#include "url/idna.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "url/punycode.h"
#include "url/url.h"

namespace lw {
namespace {

std::optional<std::string> to_ascii(const std::string& domain) {
  std::string out = "kept|";
  if (!domain_to_ascii(domain, out)) {
    EXPECT_EQ(out, "kept|") << "a failure must leave the output as it was";
    return std::nullopt;
  }
  EXPECT_EQ(out.substr(0, 5), "kept|");
  return out.substr(5);
}

std::string repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A label of 70 code points (more than DNS's 63 octets) and its ASCII form.
const std::string kLongLabel = std::string("x").append(repeat("é", 69));
const std::string kLongLabelAscii = std::string("xn--x-bga").append(68, 'a');

TEST(DomainToAscii, Cases) {
  struct Case {
    std::string domain;
    std::optional<std::string> ascii;
  } cases[] = {
      // Nontransitional: the deviation characters are kept, not mapped away.
      {"faß.test", "xn--fa-hia.test"},
      {"βόλος", "xn--nxasmm1c"},
      {"Bücher.DE", "xn--bcher-kva.de"},
      {"a\u00ADß", "xn--a-qfa"},
      {"\u3002ß", ".xn--zca"},
      {"ß..a", "xn--zca..a"},
      // Normalisation: a decomposed é, and Hangul jamo, compose.
      {"cafe\u0301", "xn--caf-dma"},
      {"\u1100\u1161\u11A8.com", "xn--p39a.com"},
      // No DNS length limit: a label of 70 code points stays.
      {kLongLabel, kLongLabelAscii},
      // "xn--" labels are decoded and checked, and kept as they were written.
      {"XN--ZCA.ß", "xn--zca.xn--zca"},
      {"xn--a.ß", std::nullopt},
      {"xn--.ß", std::nullopt},
      {"xn--abc-.ß", std::nullopt},
      {"xn--tešla", std::nullopt},
      {"xn--zn7c.ß", std::nullopt},
      // Label validity: no leading combining mark, nothing disallowed.
      {"\u0301a.com", std::nullopt},
      {"a\xEF\xBF\xBD", std::nullopt},
      {"\xFF.ß", std::nullopt},
      {"\xED\xA0\x80.ß", std::nullopt},
      // Joiners: ZWJ only after a virama; ZWNJ after one or between joining letters.
      {"\u0915\u094D\u200D\u0937.com", "xn--11b2ezcw70k.com"},
      {"a\u200Db.ß", std::nullopt},
      {"\u0628\u200C\u0628", "xn--ngba799q"},
      {"\u0644\u0652\u200C\u0628", "xn--ngb9cyb886o"},
      {"a\u200Cb.ß", std::nullopt},
      // Bidi: once a label is right-to-left, every label must keep the rule.
      {"\u05D0\u05D1.com", "xn--4dbc.com"},
      {"1\u05D0", std::nullopt},
      {"\u05D0a", std::nullopt},
      {"\u05D0.1com", std::nullopt},
      {"\u0627\u0661\u0031", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_ascii(c.domain), c.ascii) << nlohmann::json(c.domain).dump();
  }
}

TEST(DomainToAscii, LabelLengthStopsAtIcusLimit) {
  const std::string fits = repeat("é", punycode::kMaxEncodedUtf16Length);
  auto ascii = to_ascii(fits + ".de");
  ASSERT_TRUE(ascii);
  EXPECT_EQ(ascii->substr(0, 8), "xn--9caa");
  EXPECT_FALSE(to_ascii(fits + "e.de"));
  // Beyond the Basic Multilingual Plane a code point counts twice.
  EXPECT_TRUE(to_ascii(repeat("\U0001F600", punycode::kMaxEncodedUtf16Length / 2)));
  EXPECT_FALSE(to_ascii(repeat("\U0001F600", punycode::kMaxEncodedUtf16Length / 2) + "a"));
}

TEST(DomainToAscii, InUrls) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
  } cases[] = {
      {"https://faß.test/", "https://xn--fa-hia.test/"},
      {"https://βόλος.example/", "https://xn--nxasmm1c.example/"},
      {"https://" + kLongLabel + ".example/a?b#c", "https://" + kLongLabelAscii + ".example/a?b#c"},
      {"https://%C3%9F.test/", "https://xn--zca.test/"},
      {"https://xn--a.ß/", std::nullopt},
      {"https://a\u200Db.test/", std::nullopt},
      {"https://\u05D0.1test/", std::nullopt},
      // The forbidden code points are checked after the conversion.
      {"https://\uFF1Cß.test/", std::nullopt},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    EXPECT_EQ(url ? std::optional<std::string>(url->href()) : std::nullopt, c.href)
        << nlohmann::json(c.input).dump();
  }
}

}  // namespace
}  // namespace lw
