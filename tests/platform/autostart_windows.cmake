# The Run-value entry exists in the Windows build only.
if(WIN32)
  lw_test(autostart_windows_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/autostart_windows_test.cc LIBS ${LW_TEST_LIBS})
endif()
