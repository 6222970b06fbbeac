// The folder the build makes for the double: the shell module and the program, with the
// double beside them as their WebView2 loader.
#pragma once

#include <string>

#include "support/test_util.h"

namespace lw::testing {

inline const std::string kDoubleShell = backslashed(LW_WEBVIEW2_DOUBLE_DIR "/lw_shell.dll");
inline const std::string kDoubleLoader = backslashed(LW_WEBVIEW2_DOUBLE_DIR "/WebView2Loader.dll");

}  // namespace lw::testing
