// Arbitrary bytes as the program's arguments, split at NUL bytes (which no real argument
// holds). Every link found must be an http, https or file URL of printable ASCII only (a
// browser gets it as one argument and must not read it as a switch), and, given as an
// argument itself, yield its parser's form (a file URL made from a path keeps its ".."
// and "^", which the parser would change); the command line takes the first such link
// and notices "--background" anywhere. ICU judges on its own that trimming an argument
// removes nothing but well-formed White_Space characters, and all of them.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "program/command_line.h"
#include "routing/routing.h"
#include "url/url.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

bool all_white_space(std::string_view s) {
  const char* p = s.data();
  const auto length = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(p, i, length, c);
    if (!is_space(c)) return false;
  }
  return true;
}

void check_trim(std::string_view argument) {
  std::string_view kept = lw::trim_white_space(argument);
  const std::size_t front = static_cast<std::size_t>(kept.data() - argument.data());
  check(front <= argument.size() && kept.size() <= argument.size() - front);
  check(all_white_space(argument.substr(0, front)));
  check(all_white_space(argument.substr(front + kept.size())));
  if (kept.empty()) return;
  const char* p = kept.data();
  const auto length = static_cast<std::int32_t>(kept.size());
  UChar32 first, last;
  std::int32_t i = 0;
  U8_NEXT(p, i, length, first);
  std::int32_t j = length;
  U8_PREV(p, 0, j, last);
  check(!is_space(first) && !is_space(last));
}

void check_link(const std::string& link) {
  for (char c : link) check(c > 0x20 && c < 0x7f);
  auto url = lw::parse_url(link);
  check(url.has_value());
  std::string_view scheme = url->scheme();
  check(scheme == "http" || scheme == "https" || scheme == "file");
  check(lw::is_routable_link(link));
  check(lw::link_from_argument(link) == url->href());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  if (!bytes.empty()) {
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string_view::npos; start = end + 1) {
      arguments.emplace_back(bytes.substr(start, end - start));
    }
    arguments.emplace_back(bytes.substr(start));
  }

  lw::StartupOptions expected;
  for (const std::string& argument : arguments) {
    check_trim(argument);
    std::optional<std::string> link = lw::link_from_argument(argument);
    if (link) check_link(*link);
    check(!link || !argument.starts_with("--"));
    if (!expected.link) expected.link = link;
    expected.background = expected.background || argument == "--background";
  }
  check(lw::parse_command_line(arguments) == expected);
  return 0;
}
