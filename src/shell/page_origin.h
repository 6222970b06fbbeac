// Which documents are the embedded page's own. Every decision that trusts a document
// (its messages reach the program, it gets the bridge and its secret, a view may go to
// it, its requests are served the page's files) asks this one type with the document's
// URL, so that no engine's idea of an origin decides it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace lw {

class PageOrigin {
 public:
  // origin: a serialised origin with a host, "lw://app" or "https://app.linkward.invalid".
  explicit PageOrigin(std::string_view origin);

  // Whether url is a document of this origin: scheme, host and port compared parsed, the
  // scheme's default port the same as none. A URL that does not parse or has no host
  // never is, so that no look-alike ("lw://app.example/", "lw:app") passes.
  bool contains(std::string_view url) const;

  // The URL of the embedded page at path ("index.html#picker") on this origin.
  std::string url_of(std::string_view path) const;

  // Every URL of this origin, as an engine's request filter or script allow-list takes
  // it: "https://app.linkward.invalid/*".
  std::string pattern() const;

  // A script expression that is true only in a document of this origin, compared as
  // the document sees its own location.
  std::string script_test() const;

 private:
  std::string origin_;
  std::optional<Url> url_;
};

}  // namespace lw
