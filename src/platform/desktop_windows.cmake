# The window list talks to the X server through XCB on Linux, opened at run time on first
# use (posix/xcb_library.cpp); the link target stays for the tests that drive X themselves.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LW_XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
  target_include_directories(lw_platform PRIVATE $<TARGET_PROPERTY:PkgConfig::LW_XCB,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
