// The one answer every shell gives its engine's requests for the page's files.
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <string>

namespace lw {
namespace {

// The page's two embedded files. Their bodies are compared against these C strings.
constexpr char kIndex[] = "<!doctype html>";
constexpr char kScript[] = "export {};";

// Each entry is a path with begin and end pointers. Subtracting 1 from sizeof leaves out the
// terminating NUL, so a body equals the string.
const EmbeddedFile kFiles[] = {
    {"/index.html", kIndex, kIndex + sizeof kIndex - 1},
    {"/assets/index-1a2b.js", kScript, kScript + sizeof kScript - 1},
};

// Only exact "GET" and "HEAD" are served; any other method, including lower-case "get" and an
// empty one, gets 405 with Allow "GET, HEAD". "/" serves index.html. The query and fragment are
// ignored, and "assets/../" resolves to the root. Paths are case-sensitive. Another host or an
// explicit port counts as another origin, and gives 404 like unparsable text. HEAD answers carry
// GET's status and type with an empty body.
TEST(PageResponder, AnswersGetAndHeadOfThePagesFilesOnItsOriginAndNothingElse) {
  const PageOrigin origin("https://app.linkward.invalid");
  constexpr const char* kText = "text/plain; charset=utf-8";
  struct Case {
    const char* method;
    const char* url;
    int status;
    const char* reason;
    const char* type;
    const char* allow;
    const char* body;
  } cases[] = {
      // clang-format off
      {"GET",     "https://app.linkward.invalid/index.html",              200, "OK",                 "text/html; charset=utf-8",       "",          kIndex},
      {"GET",     "https://app.linkward.invalid/",                        200, "OK",                 "text/html; charset=utf-8",       "",          kIndex},
      {"GET",     "https://app.linkward.invalid/index.html?v=2#picker",   200, "OK",                 "text/html; charset=utf-8",       "",          kIndex},
      {"GET",     "https://app.linkward.invalid/assets/index-1a2b.js",    200, "OK",                 "text/javascript; charset=utf-8", "",          kScript},
      {"HEAD",    "https://app.linkward.invalid/assets/index-1a2b.js",    200, "OK",                 "text/javascript; charset=utf-8", "",          ""},
      {"GET",     "https://app.linkward.invalid/missing.js",              404, "Not Found",          kText,                            "",          "Not found"},
      {"HEAD",    "https://app.linkward.invalid/missing.js",              404, "Not Found",          kText,                            "",          ""},
      {"GET",     "https://app.linkward.invalid/assets/../index.html",    200, "OK",                 "text/html; charset=utf-8",       "",          kIndex},
      {"GET",     "https://app.linkward.invalid/INDEX.HTML",              404, "Not Found",          kText,                            "",          "Not found"},
      {"GET",     "https://elsewhere.example/index.html",                 404, "Not Found",          kText,                            "",          "Not found"},
      {"GET",     "https://app.linkward.invalid:8443/index.html",         404, "Not Found",          kText,                            "",          "Not found"},
      {"GET",     "not a url",                                            404, "Not Found",          kText,                            "",          "Not found"},
      {"POST",    "https://app.linkward.invalid/index.html",              405, "Method Not Allowed", kText,                            "GET, HEAD", "Method not allowed"},
      {"OPTIONS", "https://app.linkward.invalid/index.html",              405, "Method Not Allowed", kText,                            "GET, HEAD", "Method not allowed"},
      {"get",     "https://app.linkward.invalid/index.html",              405, "Method Not Allowed", kText,                            "GET, HEAD", "Method not allowed"},
      {"",        "https://app.linkward.invalid/index.html",              405, "Method Not Allowed", kText,                            "GET, HEAD", "Method not allowed"},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    // respond gets the file table, the origin, the method and the URL, and returns status, reason,
    // content type, Allow and body together.
    PageResponse r = respond(kFiles, origin, c.method, c.url);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.allow, c.allow);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(PageResponder, ServesOnlyFromTheFilesItIsGiven) {
  const PageOrigin origin("lw://app");
  EXPECT_EQ(respond({}, origin, "GET", "lw://app/index.html").status, 404);
  EXPECT_EQ(respond(kFiles, origin, "GET", "lw://app/index.html").body, kIndex);
}

}  // namespace
}  // namespace lw
