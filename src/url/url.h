// URL parsing and serialisation by the WHATWG URL Standard.
//
// A parsed Url is its serialisation (href) plus the offsets of its components in it, so
// every accessor is a view into one buffer. Input and output are UTF-8; input bytes that
// are not valid UTF-8 read as U+FFFD, as a browser decoding the text would see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lw {

class Url {
 public:
  // The whole serialisation, e.g. "https://user:pw@example.com:8080/a/b?q=1#top".
  const std::string& href() const { return href_; }
  // The scheme with its ":" ("https:").
  std::string_view protocol() const { return view(0, scheme_end_ + 1); }
  // The scheme alone, lower case ("https").
  std::string_view scheme() const { return view(0, scheme_end_); }
  std::string_view username() const { return view(username_begin_, username_end_); }
  std::string_view password() const { return view(password_begin_, password_end_); }
  // The host with ":port" when the port is not the scheme's default; "" without a host.
  std::string_view host() const { return view(host_begin_, port_end_); }
  // The serialised host: a lower-case ASCII domain, dotted IPv4, "[v6]" or an opaque host.
  std::string_view hostname() const { return view(host_begin_, host_end_); }
  // The port's digits; "" when it is absent or the scheme's default.
  std::string_view port() const;
  // The port as a number; nullopt when absent or the scheme's default.
  std::optional<std::uint16_t> port_number() const;
  std::string_view pathname() const { return view(path_begin_, query_begin_); }
  // "?" and the query; "" when the query is absent or empty.
  std::string_view search() const;
  // "#" and the fragment; "" when the fragment is absent or empty.
  std::string_view hash() const;
  // The query without "?"; nullopt when the URL has none ("?" alone gives "").
  std::optional<std::string_view> query() const;
  // The fragment without "#"; nullopt when the URL has none.
  std::optional<std::string_view> fragment() const;
  // The serialised origin ("https://example.com:8080"), or "null" for an opaque origin.
  std::string origin() const;

  // Whether the URL has a host; a file URL like file:///C:/x has one, and it is empty.
  bool has_host() const { return has_host_; }
  bool has_opaque_path() const { return opaque_path_; }
  // Whether the scheme is one of ftp, file, http, https, ws, wss.
  bool is_special() const;

  // The serialisation with the query replaced by an already-encoded query (without "?"),
  // or removed when nullopt; the fragment stays.
  std::string href_with_query(std::optional<std::string_view> query) const;
  // The URL whose serialisation that is, made without parsing it: the components before
  // the query are this URL's. A URL with an opaque path may parse otherwise once its
  // query is gone (the parser trims trailing spaces from the text).
  Url with_query(std::optional<std::string_view> query) const;

 private:
  friend struct UrlBuilder;
  std::string_view view(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }

  std::string href_;
  std::uint32_t scheme_end_ = 0;  // the ":" after the scheme
  std::uint32_t username_begin_ = 0;
  std::uint32_t username_end_ = 0;
  std::uint32_t password_begin_ = 0;
  std::uint32_t password_end_ = 0;
  std::uint32_t host_begin_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t port_end_ = 0;
  std::uint32_t path_begin_ = 0;      // after a "/." that keeps "//" from reading as a host
  std::uint32_t query_begin_ = 0;     // the "?", or where it would be
  std::uint32_t fragment_begin_ = 0;  // the "#", or the end
  std::int32_t port_ = -1;
  std::uint8_t scheme_type_ = 0;
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

// Parses input, relative to base when given; nullopt when the Standard's parser fails.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace lw
