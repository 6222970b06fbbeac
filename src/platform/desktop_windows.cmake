# The window list talks to the X server through XCB on Linux.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LW_XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
  target_link_libraries(lw_platform PUBLIC PkgConfig::LW_XCB)
endif()
