# The shell's own programs: the page bridge (both builds), the GTK shell under an X
# display (Linux), the executable's resources under Wine (Windows).
set(lw_shell_test_dir ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bridge_test PRIVATE lw_bridge)

if(WIN32)
  lw_test(exe_resources SOURCES ${lw_shell_test_dir}/exe_resources_tests.cpp LIBS version)
  add_dependencies(exe_resources linkward)
  return()
endif()

# The program a click starts maps no shared library at all: a hand-over start costs
# about a bare process start. (The sanitizers' build cannot link it statically.)
if(NOT LW_SANITIZE)
  add_test(NAME linkward_is_static
    COMMAND sh -c "test -x \"$1\" && ldd \"$1\" 2>&1 | grep -q 'not a dynamic executable'"
            sh $<TARGET_FILE:linkward>)
endif()
# The whole program does not pull in the toolkit: only the running instance loads it.
add_test(NAME linkward_app_links_no_toolkit
  COMMAND sh -c "ldd \"$1\" > /dev/null && ! ldd \"$1\" | grep -Ei 'gtk|webkit|gdk|javascriptcore'"
          sh $<TARGET_FILE:linkward-app>)
# Nor ICU or XCB: they are opened at run time, only by the starts that need them.
add_test(NAME linkward_app_links_no_icu_or_xcb
  COMMAND sh -c "ldd \"$1\" > /dev/null && ! ldd \"$1\" | grep -Ei 'libicu|libxcb'"
          sh $<TARGET_FILE:linkward-app>)

# WebKit's processes do not run under the sanitizers' interposed allocator.
if(NOT LW_SANITIZE)
  lw_test(webview_shell
    SOURCES ${lw_shell_test_dir}/webview_shell_tests.cpp
            ${CMAKE_SOURCE_DIR}/src/program/app_context.cpp ${CMAKE_SOURCE_DIR}/src/program/shell_loader.cpp
            ${CMAKE_SOURCE_DIR}/src/commands/window_labels.cpp
    LIBS lw_platform ${CMAKE_DL_LIBS})
  target_include_directories(webview_shell PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(webview_shell PRIVATE LW_SHELL_MODULE="$<TARGET_FILE:lw_shell>")
  add_dependencies(webview_shell lw_shell)
  # Window focus is one per display: these runs take turns.
  set_tests_properties(webview_shell PROPERTIES LABELS desktop TIMEOUT 180 RESOURCE_LOCK display_focus)
  add_test(NAME webview_shell_scaled
    COMMAND webview_shell --gtest_filter=ShellWindows.PickerIsPlacedAndSizedInPhysicalPixels)
  set_tests_properties(webview_shell_scaled PROPERTIES LABELS desktop TIMEOUT 120 RESOURCE_LOCK display_focus
    ENVIRONMENT "GDK_SCALE=2;LW_EXPECT_SCALE=2")
endif()
