#include "url/url.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "url/form_urlencoded.h"
#include "url/windows_path.h"

#include "support/test_util.h"

namespace lw {
namespace {

using nlohmann::json;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of the surrogate escaped as "\uXXXX" at text[i], or 0 when there is none.
unsigned surrogate_at(const std::string& text, size_t i) {
  if (i + 6 > text.size() || text.compare(i, 2, "\\u") != 0) return 0;
  unsigned value = 0;
  const char* end = text.data() + i + 6;
  auto [stop, error] = std::from_chars(text.data() + i + 2, end, value, 16);
  if (error != std::errc() || stop != end) return 0;
  return value >= 0xD800 && value <= 0xDFFF ? value : 0;
}

// JavaScript strings may hold lone surrogates, which a browser's URL parser receives as
// U+FFFD; the JSON reader refuses them, so they are given to it as U+FFFD already.
std::string replace_lone_surrogates(std::string text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      ++i;
      continue;
    }
    const unsigned high = surrogate_at(text, i);
    if (high == 0) continue;
    const unsigned low = surrogate_at(text, i + 6);
    if (high < 0xDC00 && low >= 0xDC00) {
      i += 11;
    } else {
      text.replace(i, 6, "\\uFFFD");
      i += 5;
    }
  }
  return text;
}

json load_case_file(const char* name) {
  std::string text = read_text(std::string(LW_SHARED_DIR "/testdata/whatwg-url/") + name);
  if (text.empty()) return json::array();
  return json::parse(replace_lone_surrogates(std::move(text)));
}

// Known failures: lines of `<set> <input as a JSON string> <reason>`; "#" starts a comment.
std::set<std::pair<std::string, std::string>> load_known_failures(const std::string& path) {
  std::set<std::pair<std::string, std::string>> known;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string set = line.substr(0, space);
    size_t begin = space + 1, end = begin + 1;
    while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
    known.emplace(set, json::parse(line.substr(begin, end + 1 - begin)).get<std::string>());
  }
  return known;
}

std::set<std::pair<std::string, std::string>> known_failures() {
  return load_known_failures(LW_SOURCE_DIR "/tests/url/known_failures.txt");
}

// Collects the cases that fail; those not listed as known fail the test.
struct Tally {
  explicit Tally(std::string name) : set(std::move(name)) {}
  std::string set;
  int total = 0;
  int passed = 0;
  std::vector<std::string> failed;

  void add(const std::string& input, const std::string& problem) {
    ++total;
    if (problem.empty()) {
      ++passed;
      return;
    }
    failed.push_back(input);
    std::cout << set << " " << json(input).dump() << " " << problem << "\n";
  }

  void check(const std::set<std::pair<std::string, std::string>>& known) {
    std::cout << set << ": " << passed << " of " << total << " cases pass\n";
    for (const std::string& input : failed) {
      EXPECT_TRUE(known.count({set, input}))
          << set << " case not in the known failures: " << json(input).dump();
    }
  }
};

std::string compare_fields(const Url& url, const json& c) {
  std::string problem;
  auto field = [&](const char* name, std::string_view actual) {
    if (!c.contains(name)) return;
    std::string expected = c[name].get<std::string>();
    if (actual != expected) {
      problem += std::string(name) + "=" + json(std::string(actual)).dump() + " (want " +
                 json(expected).dump() + ") ";
    }
  };
  field("href", url.href());
  field("protocol", url.protocol());
  field("username", url.username());
  field("password", url.password());
  field("host", url.host());
  field("hostname", url.hostname());
  field("port", url.port());
  field("pathname", url.pathname());
  field("search", url.search());
  field("hash", url.hash());
  if (c.contains("origin")) field("origin", url.origin());
  if (c.contains("searchParams")) {
    field("searchParams", form_urlencoded_serialize(form_urlencoded_parse(url.query().value_or(""))));
  }
  return problem;
}

TEST(UrlConformance, UrlTestData) {
  const json cases = load_case_file("urltestdata.json");
  ASSERT_GT(cases.size(), 100u) << "cannot read " LW_SHARED_DIR "/testdata/whatwg-url/urltestdata.json";
  Tally tally("urltestdata");
  for (const json& c : cases) {
    if (!c.is_object()) continue;
    const std::string input = c["input"].get<std::string>();
    std::optional<Url> base;
    if (!c["base"].is_null()) {
      base = parse_url(c["base"].get<std::string>());
      if (!base) {
        tally.add(input, "base does not parse");
        continue;
      }
    }
    auto url = parse_url(input, base ? &*base : nullptr);
    if (c.value("failure", false)) {
      tally.add(input, url ? "parses as " + json(url->href()).dump() + " (want failure)" : "");
      continue;
    }
    if (!url) {
      tally.add(input, "fails (want " + json(c["href"].get<std::string>()).dump() + ")");
      continue;
    }
    std::string problem = compare_fields(*url, c);
    if (problem.empty()) {
      auto again = parse_url(url->href());
      if (!again || again->href() != url->href()) problem = "serialisation does not parse back to itself";
    }
    tally.add(input, problem);
  }
  tally.check(known_failures());
  EXPECT_GE(tally.passed * 100, tally.total * 99);
}

// Domain-to-ASCII cases, {input, output} with a null output for failure, checked as the
// host of "https://<input>/x".
void check_host_cases(const char* file, const char* set) {
  const json cases = load_case_file(file);
  ASSERT_GT(cases.size(), 10u) << "cannot read " << file;
  Tally tally(set);
  for (const json& c : cases) {
    // An empty host cannot be written into a URL.
    if (!c.is_object() || c["input"] == "") continue;
    const std::string input = c["input"].get<std::string>();
    auto url = parse_url("https://" + input + "/x");
    if (c["output"].is_null()) {
      tally.add(input, url ? "parses as " + json(url->href()).dump() + " (want failure)" : "");
      continue;
    }
    const std::string output = c["output"].get<std::string>();
    if (!url) {
      tally.add(input, "fails (want " + json(output).dump() + ")");
      continue;
    }
    bool ok = url->host() == output && url->hostname() == output && url->pathname() == "/x" &&
              url->href() == "https://" + output + "/x";
    tally.add(input, ok ? "" : "gives " + json(url->href()).dump());
  }
  tally.check(known_failures());
}

TEST(UrlConformance, ToAscii) { check_host_cases("toascii.json", "toascii"); }

TEST(UrlConformance, IdnaTestV2) { check_host_cases("IdnaTestV2.json", "idnatest"); }

TEST(UrlConformance, PercentEncodingUtf8) {
  const json cases = load_case_file("percent-encoding.json");
  Tally tally("percent-encoding");
  for (const json& c : cases) {
    if (!c.is_object() || !c["output"].contains("utf-8")) continue;
    const std::string input = c["input"].get<std::string>();
    const std::string output = c["output"]["utf-8"].get<std::string>();
    auto url = parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
    bool ok = url && url->search() == "?" + output && url->hash() == "#" + output;
    tally.add(input, ok ? "" : "gives " + (url ? json(url->href()).dump() : "failure"));
  }
  EXPECT_GT(tally.total, 0);
  tally.check(known_failures());
}

TEST(Url, ComponentsAreViewsOfTheSerialisation) {
  auto url = parse_url("HTTPS://User:P%40ss@Example.COM:8443/a/./b/../c?x=1&y#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://User:P%40ss@example.com:8443/a/c?x=1&y#frag");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "User");
  EXPECT_EQ(url->password(), "P%40ss");
  EXPECT_EQ(url->host(), "example.com:8443");
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_EQ(url->query(), "x=1&y");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_TRUE(url->is_special());

  auto bare = parse_url("https://example.com:443?#");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->href(), "https://example.com/?#");
  EXPECT_EQ(bare->port_number(), std::nullopt);
  EXPECT_EQ(bare->query(), "");
  EXPECT_EQ(bare->search(), "");
  EXPECT_EQ(bare->fragment(), "");
}

TEST(Url, HrefWithQuery) {
  struct Case {
    const char* input;
    std::optional<std::string_view> query;
    const char* expected;
  } cases[] = {
      {"https://a.example/p?x=1#f", "y=2", "https://a.example/p?y=2#f"},
      {"https://a.example/p?x=1#f", std::nullopt, "https://a.example/p#f"},
      {"https://a.example/p#f?x", "y", "https://a.example/p?y#f?x"},
      {"https://a.example", std::nullopt, "https://a.example/"},
      {"https://u:p@a.example:8080/p?x#f", "", "https://u:p@a.example:8080/p?#f"},
      {"sc:opaque?x#f", std::nullopt, "sc:opaque#f"},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href_with_query(c.query), c.expected) << c.input;
    // The URL made without a parse reads as the parse of its serialisation does.
    EXPECT_EQ(testing::url_parts(url->with_query(c.query)), testing::url_parts(parse_url(c.expected)))
        << c.input;
  }
}

// The conformance data only tries ports far past the limit; these sit on it.
TEST(Url, PortLimit) {
  struct Case {
    const char* input;
    std::optional<std::string> href;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"http://h:65535/", "http://h:65535/", 65535},
      {"http://h:65536/", std::nullopt, std::nullopt},
      {"http://h:0065535/", "http://h:65535/", 65535},
      {"http://h:65540/", std::nullopt, std::nullopt},
      {"http://h:0/", "http://h:0/", 0},
      {"http://h:80/", "http://h/", std::nullopt},
      {"foo://h:65535", "foo://h:65535", 65535},
      {"foo://h:65536", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    EXPECT_EQ(url ? std::optional<std::string>(url->href()) : std::nullopt, c.href) << c.input;
    if (url) {
      EXPECT_EQ(url->port_number(), c.port) << c.input;
    }
  }
}

TEST(Url, BadBytesNeitherCrashNorSurvive) {
  struct Case {
    std::string input;
    std::optional<std::string> href;
  } cases[] = {
      {"https://example.com/caf\xE9", "https://example.com/caf%EF%BF%BD"},
      {"https://example.com/?q=\xC3", "https://example.com/?q=%EF%BF%BD"},
      {std::string("https://exa\0mple.com/", 21), std::nullopt},
      {"https://\xFF.example/", std::nullopt},
      {"https://exa%FFmple/", std::nullopt},
      {"\t\n https://example.com/\r\n ", "https://example.com/"},
      {"https://[::1", std::nullopt},
      {"https://1.2.3.4.5/", std::nullopt},
      {"https://999999999999999999999/", std::nullopt},
      {"https://0x7f.1/", "https://127.0.0.1/"},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    EXPECT_EQ(url ? std::optional<std::string>(url->href()) : std::nullopt, c.href) << json(c.input).dump();
  }
  std::string deep = "https://example.com/" + std::string(100000, '/') + std::string(50000, '.');
  EXPECT_TRUE(parse_url(deep));
}

TEST(FormUrlencoded, ParseAndSerialize) {
  struct Case {
    const char* input;
    std::vector<QueryPair> pairs;
    const char* serialised;
  } cases[] = {
      {"", {}, ""},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
      {"a+b=c+d%20e", {{"a b", "c d e"}}, "a+b=c+d+e"},
      {"bare&=v&k=", {{"bare", ""}, {"", "v"}, {"k", ""}}, "bare=&=v&k="},
      {"x=a=b", {{"x", "a=b"}}, "x=a%3Db"},
      {"t=%7e~*-._!", {{"t", "~~*-._!"}}, "t=%7E%7E*-._%21"},
      {"bad=%zz%4", {{"bad", "%zz%4"}}, "bad=%25zz%254"},
      {"u=%E2%82%AC", {{"u", "\xE2\x82\xAC"}}, "u=%E2%82%AC"},
      {"l=caf%E9", {{"l", "caf\xEF\xBF\xBD"}}, "l=caf%EF%BF%BD"},
  };
  for (const Case& c : cases) {
    auto pairs = form_urlencoded_parse(c.input);
    EXPECT_EQ(pairs, c.pairs) << c.input;
    EXPECT_EQ(form_urlencoded_serialize(pairs), c.serialised) << c.input;
  }
  EXPECT_EQ(form_urlencoded_parse_bytes("l=caf%E9"), (std::vector<QueryPair>{{"l", "caf\xE9"}}));
  EXPECT_EQ(form_urlencoded_serialize({{"l", "caf\xE9"}}), "l=caf%E9");
}

TEST(WindowsPath, FileUrls) {
  struct Case {
    const char* path;
    std::optional<std::string> url;
  } cases[] = {
      {R"(C:\Docs\a b.html)", "file:///C:/Docs/a%20b.html"},
      {R"(c:\Docs\x.html)", "file:///C:/Docs/x.html"},
      {"C:/Docs/x.html", "file:///C:/Docs/x.html"},
      {R"(C:\)", "file:///C:/"},
      {R"(C:\Docs\\.\sub\..\x\)", "file:///C:/Docs/sub/../x"},
      {R"(C:\a#b\c%d?e{f}`g^h)", "file:///C:/a%23b/c%25d%3Fe%7Bf%7D%60g^h"},
      {"C:\\caf\xC3\xA9.html", "file:///C:/caf%C3%A9.html"},
      {R"(\\srv\share\dir\x.html)", "file://srv/share/dir/x.html"},
      {R"(\\SRV\My Share\x)", "file://srv/My%20Share/x"},
      {R"(\\192.168.0.1\s)", "file://192.168.0.1/s"},
      {R"(\\[::1]\s\x)", "file://[::1]/s/x"},
      {R"(\\?\C:\Docs\x.html)", "file:///C:/Docs/x.html"},
      {R"(\\?\UNC\srv\share\x)", "file://srv/share/x"},
      {R"(\\.\PIPE\name)", std::nullopt},
      {R"(\\?\Volume{0}\x)", std::nullopt},
      {R"(\\srv)", std::nullopt},
      {R"(\\srv\)", std::nullopt},
      {R"(\\bad host\share)", std::nullopt},
      {R"(\Docs\page.html)", std::nullopt},
      {"C:page.html", std::nullopt},
      {"page.html", std::nullopt},
      {R"(.\page.html)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_path_to_file_url(c.path), c.url) << c.path;
    if (c.url) {
      EXPECT_TRUE(parse_url(*c.url)) << *c.url;
    }
  }
}

}  // namespace
}  // namespace lw
