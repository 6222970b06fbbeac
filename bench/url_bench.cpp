// Parsing and cleaning over a fixed corpus of links of the kinds people click: plain
// pages, mail and chat redirect wrappers, search redirects, long tracking queries and
// internationalised hosts. Each iteration handles one link, so the time shown is per link.
#include <benchmark/benchmark.h>

#include <iterator>
#include <string>
#include <vector>

#include "routing/clean.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

// Form-encodes text into a fresh string so that a whole link can sit as one query value inside a
// wrapper link.
std::string encoded(std::string_view text) {
  std::string out;
  lw::form_urlencoded_encode(text, out);
  return out;
}

// With idn_only, returns only the plain links of the internationalised hosts. Otherwise it returns
// three groups in order: the 12 hosts crossed with the 8 paths give 96 plain links, then one
// wrapper for each of those, then the 40 internationalised links, 232 in all.
std::vector<std::string> make_corpus(bool idn_only = false) {
  const std::vector<const char*> hosts = {
      "example.com",          "www.github.com",        "docs.python.org",   "news.ycombinator.com",
      "en.wikipedia.org",     "www.amazon.co.uk",      "mail.google.com",   "intranet.corp.example",
      "WWW.Shop.Example.NET", "cdn.jsdelivr.net:8443", "192.168.1.20:8080", "[2001:db8::1]",
  };
  const std::vector<const char*> idn_hosts = {"bücher.de", "www.münchen.de", "日本語.jp", "пример.рф",
                                              "café.example.fr"};
  const char* paths[] = {
      "/",
      "/index.html",
      "/user/repo/pull/1234/files",
      "/wiki/Uniform_Resource_Locator",
      "/a/b/../c/./d.html",
      "/search",
      "/dp/B08N5WRWNW/ref=sr_1_1",
      "/docs/3/library/urllib.parse.html",
  };
  const char* queries[] = {
      "",
      "?id=42",
      "?q=link+router&hl=en",
      "?utm_source=newsletter&utm_medium=email&utm_campaign=spring_sale&utm_content=hero",
      "?ref=abc&fbclid=IwAR2xYz0123456789abcdefghijklmnop&gclid=Cj0KCQiA&page=2",
      "?s=caf%C3%A9&sort=price&mc_cid=1a2b3c&mc_eid=4d5e6f&_hsenc=p2ANqtz&_hsmi=123",
  };
  std::vector<std::string> plain;
  for (const char* host : idn_only ? idn_hosts : hosts) {
    for (size_t p = 0; p < std::size(paths); ++p) {
      // The query index is taken before the push, so it shifts as the list grows. For the first
      // host, p=0 gives (0+0)%6=0, no query; p=1 gives (1+1)%6=2, "?q=link+router&hl=en". Paths 0,
      // 3 and 6 also get a fragment.
      plain.push_back(std::string("https://") + host + paths[p] +
                      queries[(p + plain.size()) % std::size(queries)] + (p % 3 == 0 ? "#section-2" : ""));
    }
  }
  // Stops here so that the recursive call below gets only plain links, neither wrapped nor
  // repeated.
  if (idn_only) return plain;

  std::vector<std::string> corpus = plain;
  for (size_t i = 0; i < plain.size(); ++i) {
    const std::string& target = plain[i];
    // Cycles through the six wrapper kinds, so each kind wraps every sixth plain link.
    switch (i % 6) {
      case 0:
        corpus.push_back("https://eur01.safelinks.protection.outlook.com/?url=" + encoded(target) +
                         "&data=05%7C02%7Cuser%40example.com%7C0b1c2d3e4f%"
                         "7C72f988bf86f141af91ab2d7cd011db47%7C1%7C0"
                         "%7C638400000000000000%7CUnknown&sdata=abcDEF123%2Bxyz%3D&reserved=0");
        break;
      case 1:
        corpus.push_back("https://www.google.com/url?q=" + encoded(target) +
                         "&sa=D&source=editors&ust=1700000000000000&usg=AOvVaw0abcdefghijklmno");
        break;
      case 2:
        corpus.push_back("https://slack-redir.net/link?url=" + encoded(target));
        break;
      case 3:
        corpus.push_back("https://l.facebook.com/l.php?u=" + encoded(target) + "&h=AT0abcdefghij&s=1");
        break;
      case 4:
        // Nests one redirect inside another: the target is encoded into the inner link, and that
        // whole inner link is encoded again as the outer value.
        corpus.push_back(
            "https://statics.teams.cdn.office.net/evergreen-assets/safelinks/1/"
            "atp-safelinks.html?url=" +
            encoded("https://nam12.safelinks.protection.outlook.com/?url=" + encoded(target) +
                    "&data=05&reserved=0") +
            "&locale=en-us");
        break;
      case 5:
        corpus.push_back("https://www.linkedin.com/redir/redirect?url=" + encoded(target) +
                         "&urlhash=Ab1_&trk=public_post");
        break;
    }
  }
  // Appends the internationalised links unwrapped, after every wrapper.
  for (const std::string& idn : make_corpus(true)) corpus.push_back(idn);
  return corpus;
}

const std::vector<std::string>& corpus() {
  // Built once, on the first call. Each benchmark calls this before its timed loop, so building
  // the corpus is never timed.
  static const std::vector<std::string> links = make_corpus();
  return links;
}

// Parses the links in turn, one per iteration.
void parse_each(benchmark::State& state, const std::vector<std::string>& links) {
  size_t i = 0;
  for (auto _ : state) {
    auto url = lw::parse_url(links[i]);
    // Consuming the serialised length keeps both the parse and the serialisation from being
    // optimised away. A failed parse contributes 0.
    benchmark::DoNotOptimize(url ? url->href().size() : 0);
    // Wraps back to the first link after the last one, without a modulo in the timed loop.
    i = i + 1 == links.size() ? 0 : i + 1;
  }
  state.SetLabel(std::to_string(links.size()) + " links");
}

void BM_ParseSerialise(benchmark::State& state) { parse_each(state, corpus()); }
BENCHMARK(BM_ParseSerialise);

// The corpus without its internationalised hosts: the hosts most links have, which must
// not pay for the others.
void BM_ParseSerialiseAsciiHosts(benchmark::State& state) {
  // The lambda runs once and keeps the links in the corpus's order.
  static const std::vector<std::string> links = [] {
    std::vector<std::string> ascii;
    for (const std::string& link : corpus()) {
      // Filters on the parsed hostname rather than the raw text, so an internationalised host is
      // recognised by its "xn--" labels. Wrapped links stay, because their wrapper hosts are
      // ASCII.
      if (lw::parse_url(link)->hostname().find("xn--") == std::string_view::npos) {
        ascii.push_back(link);
      }
    }
    return ascii;
  }();
  parse_each(state, links);
}
BENCHMARK(BM_ParseSerialiseAsciiHosts);

void BM_ParseSerialiseIdnHosts(benchmark::State& state) {
  // Only the 40 plain internationalised links, with no wrappers.
  static const std::vector<std::string> links = make_corpus(true);
  parse_each(state, links);
}
BENCHMARK(BM_ParseSerialiseIdnHosts);

void BM_CleanLink(benchmark::State& state) {
  const auto& links = corpus();
  size_t i = 0;
  for (auto _ : state) {
    // Cleans every corpus link in turn, wrapped ones included, so the time covers unwrapping as
    // well as parsing.
    benchmark::DoNotOptimize(lw::clean_link(links[i]));
    i = i + 1 == links.size() ? 0 : i + 1;
  }
  state.SetLabel(std::to_string(links.size()) + " links");
}
BENCHMARK(BM_CleanLink);

}  // namespace

BENCHMARK_MAIN();
