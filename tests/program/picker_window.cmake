# The picker with the real GTK shell and the real page under an X display: Linux only,
# and not under the sanitizers, whose allocator WebKit's processes do not run with.
if(WIN32 OR LW_SANITIZE OR NOT TARGET lw_shell)
  return()
endif()

find_package(X11 REQUIRED)
add_executable(picker_window ${CMAKE_CURRENT_LIST_DIR}/picker_window_tests.cpp)
target_link_libraries(picker_window PRIVATE ${LW_TEST_LIBS} lw_gtest lw_headers X11::X11 ${CMAKE_DL_LIBS})
target_include_directories(picker_window PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(picker_window PRIVATE
  LW_SOURCE_DIR="${LW_SOURCE_DIR_NATIVE}"
  LW_SHELL_MODULE="$<TARGET_FILE:lw_shell>" LW_RECORDER_EXE="$<TARGET_FILE:lw_recorder>")
add_dependencies(picker_window lw_shell lw_recorder)

# The test moves the pointer and depends on which window has the focus: on a display of
# its own, desktop tests running beside it cannot take either away.
find_program(LW_XVFB_RUN xvfb-run)
if(LW_XVFB_RUN)
  set(lw_own_display ${LW_XVFB_RUN} -a -s "-screen 0 1600x1000x24")
endif()
add_test(NAME picker_window COMMAND ${lw_own_display} $<TARGET_FILE:picker_window>)
# At scale 2 every distance of the placement doubles in physical pixels.
add_test(NAME picker_window_scaled COMMAND ${lw_own_display} $<TARGET_FILE:picker_window>)
set_tests_properties(picker_window picker_window_scaled PROPERTIES LABELS desktop TIMEOUT 180)
# A window manager frames, places and focuses the windows itself: the picker must still
# open at the cursor and never show a previous link.
find_program(LW_OPENBOX openbox)
if(LW_XVFB_RUN AND LW_OPENBOX)
  add_test(NAME picker_window_wm
    COMMAND ${lw_own_display} sh -c "\"$1\" --sm-disable & sleep 1; \"$2\"" sh ${LW_OPENBOX} $<TARGET_FILE:picker_window>)
  set_tests_properties(picker_window_wm PROPERTIES LABELS desktop TIMEOUT 180)
endif()
set_tests_properties(picker_window_scaled PROPERTIES ENVIRONMENT "GDK_SCALE=2;LW_EXPECT_SCALE=2")
