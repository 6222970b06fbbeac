# The XDG autostart entry exists in the Linux build only.
if(NOT WIN32)
  lw_test(autostart_posix_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/autostart_posix_test.cc LIBS ${LW_TEST_LIBS})
endif()
