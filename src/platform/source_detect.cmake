# The active window and the Shift key come from the X server through XCB on Linux, opened
# at run time only when a display is there to ask (posix/xcb_library.cpp).
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LW_XCB_SOURCE REQUIRED IMPORTED_TARGET xcb)
  target_include_directories(lw_platform PRIVATE $<TARGET_PROPERTY:PkgConfig::LW_XCB_SOURCE,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
