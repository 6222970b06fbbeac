// Which documents are the embedded page's own, for both origins the shells serve it from.
#include "shell/page_origin.h"

#include <gtest/gtest.h>

namespace lw {
namespace {

TEST(PageOrigin, AURLIsOursOnlyWithTheSameSchemeHostAndPort) {
  struct Case {
    const char* origin;
    const char* url;
    bool ours;
  } cases[] = {
      // clang-format off
      {"lw://app", "lw://app/index.html#picker", true},
      {"lw://app", "lw://app/assets/index.js?v=1", true},
      {"lw://app", "LW://app/index.html", true},
      {"lw://app", "lw://APP/index.html", false},
      {"lw://app", "lw://app:80/index.html", false},
      {"lw://app", "lw://app.example/index.html", false},
      {"lw://app", "lw://ap/index.html", false},
      {"lw://app", "lw:app/index.html", false},
      {"lw://app", "lw:///app/index.html", false},
      {"lw://app", "lw://user@app/index.html", true},
      {"lw://app", "https://app/index.html", false},
      {"https://app.linkward.invalid", "https://app.linkward.invalid/index.html", true},
      {"https://app.linkward.invalid", "https://app.linkward.invalid:443/index.html", true},
      {"https://app.linkward.invalid", "https://App.Linkward.Invalid./index.html", false},
      {"https://app.linkward.invalid", "https://app.linkward.invalid:8443/index.html", false},
      {"https://app.linkward.invalid", "http://app.linkward.invalid/index.html", false},
      {"https://app.linkward.invalid", "https://app.linkward.invalid.example/", false},
      {"https://app.linkward.invalid", "https://example.com/#https://app.linkward.invalid/", false},
      {"https://app.linkward.invalid", "about:blank", false},
      {"https://app.linkward.invalid", "data:text/html,hi", false},
      {"https://app.linkward.invalid", "", false},
      {"https://app.linkward.invalid", "not a url", false},
      {"https://app.linkward.invalid:8443", "https://app.linkward.invalid:8443/", true},
      {"https://app.linkward.invalid:8443", "https://app.linkward.invalid/", false},
      // clang-format on
  };
  // Each case builds its own PageOrigin, so no case depends on another.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.url);
    EXPECT_EQ(PageOrigin(c.origin).contains(c.url), c.ours);
  }
}

TEST(PageOrigin, NamesItsPagesItsPatternAndItsTestInTheOriginsOwnForm) {
  struct Case {
    const char* origin;
    const char* page;
    const char* url;
    const char* pattern;
    const char* test;
  } cases[] = {
      // clang-format off
      {"lw://app", "index.html#picker", "lw://app/index.html#picker", "lw://app/*", R"(location.protocol === "lw:" && location.host === "app")"},
      {"HTTPS://App.linkward.invalid:443", "/index.html", "https://app.linkward.invalid/index.html", "https://app.linkward.invalid/*", R"(location.protocol === "https:" && location.host === "app.linkward.invalid")"},
      {"https://app.linkward.invalid:8443", "index.html", "https://app.linkward.invalid:8443/index.html", "https://app.linkward.invalid:8443/*", R"(location.protocol === "https:" && location.host === "app.linkward.invalid:8443")"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    PageOrigin origin(c.origin);
    EXPECT_EQ(origin.url_of(c.page), c.url);
    // Every URL an origin names must pass its own contains check.
    EXPECT_TRUE(origin.contains(origin.url_of(c.page)));
    EXPECT_EQ(origin.pattern(), c.pattern);
    EXPECT_EQ(origin.script_test(), c.test);
  }
  // An origin without a host has no documents.
  EXPECT_FALSE(PageOrigin("lw:app").contains("lw:app"));
  // With no host, the script test is the literal "false", so the check in the page never passes.
  EXPECT_EQ(PageOrigin("lw:app").script_test(), "false");
}

}  // namespace
}  // namespace lw
