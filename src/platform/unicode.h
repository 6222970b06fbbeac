// Unicode text operations on UTF-8 the names of applications need.
#pragma once

#include <string>
#include <string_view>

namespace lw::platform {

// Full Unicode upper-case mapping (the unconditional special casings included, so "ß"
// gives "SS"), without locale tailoring. Invalid UTF-8 becomes U+FFFD.
std::string upper_case_full(std::string_view utf8);

// Full Unicode lower-case mapping, without locale tailoring ("İ" gives "i̇").
std::string lower_case_full(std::string_view utf8);

}  // namespace lw::platform
