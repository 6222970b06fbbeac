# The active window and the Shift key come from the X server through XCB on Linux.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LW_XCB_SOURCE REQUIRED IMPORTED_TARGET xcb)
  target_link_libraries(lw_platform PUBLIC PkgConfig::LW_XCB_SOURCE)
endif()
