# The running instance for real (GTK shell, X display): Linux only, not under the
# sanitizers, whose allocator WebKit's processes do not run with.
if(WIN32 OR LW_SANITIZE OR NOT TARGET lw_shell)
  return()
endif()
lw_test(instance_e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_e2e_tests.cpp
  LIBS ${LW_TEST_LIBS})
add_dependencies(instance_e2e linkward lw_shell lw_recorder)
target_compile_definitions(instance_e2e PRIVATE
  LW_LINKWARD_EXE="$<TARGET_FILE:linkward>" LW_RECORDER_EXE="$<TARGET_FILE:lw_recorder>")
set_tests_properties(instance_e2e PROPERTIES LABELS desktop TIMEOUT 180)
