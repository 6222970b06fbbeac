# lw_source_probe: a link's process in miniature, started by source_app_test.
add_executable(lw_source_probe ${CMAKE_CURRENT_LIST_DIR}/source_probe.cpp)
target_link_libraries(lw_source_probe PRIVATE ${LW_TEST_LIBS})
lw_native_path(lw_source_probe_exe "$<TARGET_FILE:lw_source_probe>")
add_dependencies(source_app_test lw_source_probe)
target_compile_definitions(source_app_test PRIVATE LW_SOURCE_PROBE_EXE="${lw_source_probe_exe}")
# The test makes its own X windows; the program itself opens XCB only at run time.
if(NOT WIN32)
  target_link_libraries(source_app_test PRIVATE PkgConfig::LW_XCB)
endif()
# The desktop case presses Shift. On the display the other tests share, a start handing
# over its link at that moment would read the key as held and ask instead of routing, so
# that case runs on a display of its own.
find_program(LW_XVFB_RUN xvfb-run)
if(NOT WIN32 AND LW_XVFB_RUN)
  set_property(TEST source_app_test APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=-Desktop.*")
  add_test(NAME source_app_desktop
    COMMAND ${LW_XVFB_RUN} -a -s "-screen 0 640x480x24" $<TARGET_FILE:source_app_test>
            --gtest_filter=Desktop.*)
  set_tests_properties(source_app_desktop PROPERTIES LABELS desktop TIMEOUT 120)
endif()
