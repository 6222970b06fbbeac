/*
 * Table tests for turning one command-line argument into a link, and a whole argument list into
 * startup options. Each case pairs an input with its expected result, and a failing expectation
 * names the input that produced it.
 */
#include "program/command_line.h"

#include <gtest/gtest.h>

namespace lw {
namespace {

struct ArgCase {
  const char* arg;
  // A nullptr link means the argument must yield std::nullopt.
  const char* link;  // nullptr: no link
};

TEST(LinkFromArgument, Table) {
  const ArgCase cases[] = {
      {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
      {"HTTPS://EXAMPLE.COM", "https://example.com/"},
      {"http://example.com:80/x", "http://example.com/x"},
      {"file:///C:/Docs/x.html", "file:///C:/Docs/x.html"},
      // Quotes and blanks around the argument; blanks inside the quotes go to the parser.
      {"\"https://example.com/\" ", "https://example.com/"},
      {"  \"\"https://example.com/q\"\"", "https://example.com/q"},
      {"\" https://example.com/ \"", "https://example.com/"},
      {"\u00a0https://example.com/\u3000", "https://example.com/"},
      // Bytes that only look like white space when read carelessly (an overlong space).
      {"\xC0\xA0https://example.com/", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"\"\"", nullptr},
      {"\"  \"", nullptr},
      // Switches never count, whatever follows them.
      {"--background", nullptr},
      {"--url=https://example.com/", nullptr},
      {"--BACKGROUND", nullptr},
      {" --background", nullptr},
      // Other schemes are not tried as paths.
      {"mailto:someone@example.com", nullptr},
      {"ftp://example.com/f", nullptr},
      {"linkward://x", nullptr},
      {"javascript:alert(1)", nullptr},
      // Windows paths.
      {"C:\\Docs\\a b.html", "file:///C:/Docs/a%20b.html"},
      {"c:\\Docs\\x.html", "file:///C:/Docs/x.html"},
      {"C:/Docs/x.html", "file:///C:/Docs/x.html"},
      {"C:\\", "file:///C:/"},
      {"\"C:\\Docs\\x.html\"", "file:///C:/Docs/x.html"},
      {"\" C:\\Docs\\x.html\"", nullptr},
      {"C:\\D\u00e9j\u00e0\\x.html", "file:///C:/D%C3%A9j%C3%A0/x.html"},
      {"C:\\a\\.\\b\\..\\c^{}.html", "file:///C:/a/b/../c^%7B%7D.html"},
      {"\\\\srv\\share\\dir\\x.html", "file://srv/share/dir/x.html"},
      {"\\\\SRV.Example\\share\\x.html", "file://srv.example/share/x.html"},
      {"\\\\?\\C:\\Docs\\x.html", "file:///C:/Docs/x.html"},
      {"\\\\?\\UNC\\srv\\share\\x.html", "file://srv/share/x.html"},
      {"\\\\.\\pipe\\x", nullptr},
      {"page.html", nullptr},
      {".\\page.html", nullptr},
      {"\\Docs\\page.html", nullptr},
      {"C:page.html", nullptr},
  };
  for (const auto& c : cases) {
    auto link = link_from_argument(c.arg);
    if (c.link) {
      EXPECT_EQ(link, std::optional<std::string>(c.link)) << c.arg;
    } else {
      EXPECT_EQ(link, std::nullopt) << c.arg;
    }
  }
}

struct LineCase {
  std::vector<std::string> args;
  // Expected options as the background flag followed by the link, if any.
  StartupOptions expected;
};

TEST(ParseCommandLine, Table) {
  // Only the exact "--background" sets the flag, wherever it appears. The first argument that
  // yields a link wins, and arguments yielding none are skipped: "page.html" gives way to
  // "C:\\x.html".
  const LineCase cases[] = {
      {{}, {false, std::nullopt}},
      {{"--background"}, {true, std::nullopt}},
      {{"https://a.example/", "--background"}, {true, "https://a.example/"}},
      {{"https://a.example/", "https://b.example/"}, {false, "https://a.example/"}},
      {{"https://a.example/", "https://a.example/"}, {false, "https://a.example/"}},
      {{"mailto:x@y.example", "https://b.example/"}, {false, "https://b.example/"}},
      {{"page.html", "C:\\x.html"}, {false, "file:///C:/x.html"}},
      {{"--Background", "-background"}, {false, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_command_line(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace lw
