// Domain-to-ASCII for hosts beyond ASCII, as the URL Standard asks of UTS #46.
#pragma once

#include <string>
#include <string_view>

namespace lw {

// Appends the ASCII form of a UTF-8 domain by UTS #46 ToASCII with CheckBidi,
// CheckJoiners and nontransitional processing, and without the STD3, hyphen and DNS
// length checks. false, with out as it was, when the domain is not valid under those
// rules or is not valid UTF-8. A pure-ASCII domain needs no call: the URL Standard only
// lower-cases it.
bool domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace lw
