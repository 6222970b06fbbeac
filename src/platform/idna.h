// Domain-to-ASCII for hosts with non-ASCII characters (UTS #46 as browsers apply it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lw::platform {

// The ASCII (punycode) form of a UTF-8 domain by UTS #46 ToASCII with CheckBidi,
// CheckJoiners and non-transitional processing, without the STD3, hyphen and DNS-length
// checks; nullopt when the domain is not valid under those rules. Callers lower-case
// pure-ASCII domains themselves and need not call this for them.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace lw::platform
