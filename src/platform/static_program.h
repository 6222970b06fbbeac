// For a program linked statically (Linux's front program), which cannot open shared
// libraries: it links lw_platform_static, whose providers take the place of the loaders
// of the libraries the platform layer otherwise opens at run time. XCB is linked in and
// connects to local displays only (posix/xcb_local_display.h says why); ICU is not.
#pragma once

namespace lw::platform {

// Whether any call so far wanted ICU, which such a program goes without, and so did its
// work without it.
bool icu_was_wanted();

}  // namespace lw::platform
