// ICU's common library, opened only when a process first needs it: most starts of the
// program (every one whose names are plain ASCII) never do, and mapping ICU with its data
// would be the largest part of such a start.
#pragma once

#include <unicode/ustring.h>

namespace lw::platform {

// The ICU functions the program calls, from the same ICU version as the headers it was
// built with.
struct IcuLibrary {
  decltype(&u_strFromUTF8WithSub) str_from_utf8 = nullptr;
  decltype(&u_strToUTF8WithSub) str_to_utf8 = nullptr;
  decltype(&u_strToUpper) str_to_upper = nullptr;
  decltype(&u_strToLower) str_to_lower = nullptr;
};

// The library, loaded on the first call; null when it or any of those functions cannot
// be found, then and on every later call.
const IcuLibrary* icu_library();

}  // namespace lw::platform
