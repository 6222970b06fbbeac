# Linux only: the X11 window list as a window manager presents it. It changes the root
# window's properties, so it never runs beside the other test that lists windows.
if(NOT WIN32)
  lw_test(x11_client_list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_client_list.cpp
          LIBS lw_platform PkgConfig::LW_XCB LABELS desktop)
  set_tests_properties(x11_client_list_test running_apps_test PROPERTIES RESOURCE_LOCK x11_root_windows)
endif()
