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
