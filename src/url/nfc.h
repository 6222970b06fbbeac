// Unicode Normalization Form C, for the code points domain-to-ASCII works on.
#pragma once

#include <string>
#include <string_view>

namespace lw::unicode {

// Whether text passes NFC's quick check: true means it is in NFC; false means it may not
// be, and only normalising it tells.
bool passes_nfc_quick_check(std::u32string_view text);

// Appends text in Normalization Form C.
void append_nfc(std::u32string_view text, std::u32string& out);

// Whether text is in Normalization Form C.
bool is_nfc(std::u32string_view text);

}  // namespace lw::unicode
