// Arbitrary bytes through the URL parser, the form-urlencoded pair, the Windows-path
// conversion and link cleaning: nothing may crash or hang, a serialised URL must parse
// back to itself, form-urlencoded pairs must survive being written and read again, and
// removing tracking parameters twice must change nothing the first pass did not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "routing/clean.h"
#include "url/form_urlencoded.h"
#include "url/url.h"
#include "url/windows_path.h"

namespace {

// A leading byte picks a prefix so that the fuzzer reaches the states behind a scheme or
// a base URL without first having to discover them.
constexpr std::string_view kPrefixes[] = {
    "", "https://", "http://a.example/b?", "file:", "file:///C:/", "sc://", "sc:", "https://x/#",
};

const lw::Url& base_url(int which) {
  static const lw::Url bases[] = {
      *lw::parse_url("https://user:pw@example.com:8080/a/b/c?q#f"),
      *lw::parse_url("file:///C:/dir/file.html"),
      *lw::parse_url("sc://host/p1/p2"),
      *lw::parse_url("data:text/plain,opaque"),
  };
  return bases[which & 3];
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string input(kPrefixes[mode & 7]);
  input.append(reinterpret_cast<const char*>(data + 1), size - 1);

  const lw::Url* base = (mode & 0x08) ? &base_url(mode >> 4) : nullptr;
  if (auto url = lw::parse_url(input, base)) {
    auto again = lw::parse_url(url->href());
    check(again && again->href() == url->href());
    check(url->href().starts_with(url->protocol()));
    if (auto query = url->query()) {
      auto pairs = lw::form_urlencoded_parse_bytes(*query);
      check(lw::form_urlencoded_parse_bytes(lw::form_urlencoded_serialize(pairs)) == pairs);
    }
  }

  if (auto file_url = lw::windows_path_to_file_url(input)) check(lw::parse_url(*file_url).has_value());

  // Cleaned once parsed, a link carries the URL its text parses to.
  const lw::ParsedLink cleaned = lw::clean_parsed_link(lw::parse_link(input));
  const auto reparsed = lw::parse_url(cleaned.text);
  check(cleaned.url.has_value() == reparsed.has_value());
  check(!reparsed ||
        (cleaned.url->href() == reparsed->href() && lw::host_of(*cleaned.url) == lw::host_of(*reparsed)));
  lw::host_of(input);
  const std::string stripped = lw::strip_tracking_params(input);
  check(lw::strip_tracking_params(stripped) == stripped);
  return 0;
}
