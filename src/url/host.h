// The host parser: IPv6 in brackets, opaque hosts of non-special URLs, and domains, which
// are lower-cased or turned to ASCII and then read as IPv4 when they end in a number.
#pragma once

#include <string>
#include <string_view>

namespace lw::url {

// Appends the serialised host; false when input is no valid host. special says whether
// the URL's scheme is one of the special ones, whose hosts are domains.
bool parse_host(std::string_view input, bool special, std::string& out);

}  // namespace lw::url
