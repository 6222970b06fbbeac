# The window fixture the running-applications test starts in several copies, and the
# means to start and kill them.
if(WIN32)
  add_executable(lw_window_fixture ${CMAKE_CURRENT_LIST_DIR}/fixtures/window_fixture_windows.c)
  target_sources(running_apps_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/child_process_windows.cpp)
else()
  add_executable(lw_window_fixture ${CMAKE_CURRENT_LIST_DIR}/fixtures/window_fixture_posix.c)
  target_link_libraries(lw_window_fixture PRIVATE PkgConfig::LW_XCB)
  target_sources(running_apps_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/child_process_posix.cpp)
endif()
lw_native_path(lw_window_fixture_exe "$<TARGET_FILE:lw_window_fixture>")
add_dependencies(running_apps_test lw_window_fixture)
target_compile_definitions(running_apps_test PRIVATE LW_WINDOW_FIXTURE="${lw_window_fixture_exe}")
set_tests_properties(running_apps_test PROPERTIES LABELS desktop)
