// UTF-8 <-> UTF-16 for the Win32 calls.
#pragma once

#include <string>
#include <string_view>

namespace lw::platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring to_wide(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view s);

}  // namespace lw::platform
