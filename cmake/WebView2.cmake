# The WebView2 SDK for the Windows shell: headers and the loader DLL of the NuGet package
# that scripts/setup restores into build/nuget, at the version cmake/webview2 names.
#   LW_WEBVIEW2_INCLUDE  the folder of WebView2.h (with a folder of fixes for MinGW)
#   LW_WEBVIEW2_LOADER   WebView2Loader.dll for x64
#   LW_WEBVIEW2_LICENSE  the package's licence and notice files
file(READ ${CMAKE_SOURCE_DIR}/cmake/webview2/WebView2Sdk.csproj lw_wv2_project)
string(REGEX MATCH "Microsoft\\.Web\\.WebView2\" Version=\"\\[([0-9.]+)\\]" _ "${lw_wv2_project}")
set(LW_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(LW_WEBVIEW2_ROOT ${CMAKE_SOURCE_DIR}/build/nuget/microsoft.web.webview2/${LW_WEBVIEW2_VERSION})
if(NOT EXISTS ${LW_WEBVIEW2_ROOT}/build/native/include/WebView2.h)
  message(FATAL_ERROR "The WebView2 SDK ${LW_WEBVIEW2_VERSION} is not in ${LW_WEBVIEW2_ROOT}: "
                      "run scripts/setup, which restores it with dotnet")
endif()
# WebView2.h includes "EventToken.h", which MinGW-w64 ships as eventtoken.h.
set(lw_wv2_fixes ${CMAKE_BINARY_DIR}/webview2-fixes)
# Written only when its text changes: a new time on it at every configure would have
# every file that includes WebView2.h compiled again.
file(CONFIGURE OUTPUT ${lw_wv2_fixes}/EventToken.h CONTENT "#include <eventtoken.h>\n")
set(LW_WEBVIEW2_INCLUDE ${LW_WEBVIEW2_ROOT}/build/native/include ${lw_wv2_fixes})
set(LW_WEBVIEW2_LOADER ${LW_WEBVIEW2_ROOT}/build/native/x64/WebView2Loader.dll)
set(LW_WEBVIEW2_LICENSE ${LW_WEBVIEW2_ROOT}/LICENSE.txt ${LW_WEBVIEW2_ROOT}/NOTICE.txt)
