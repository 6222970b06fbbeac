# The real executable, and the recorder as the browser it reaches through the instance.
lw_native_path(lw_linkward_exe "$<TARGET_FILE:linkward>")
lw_native_path(lw_recorder_exe "$<TARGET_FILE:lw_recorder>")
add_dependencies(handover_test linkward lw_recorder)
target_compile_definitions(handover_test PRIVATE
  LW_LINKWARD_EXE="${lw_linkward_exe}" LW_RECORDER_EXE="${lw_recorder_exe}")
# A start that becomes the instance writes the browser registration, which the
# registration tests read back.
foreach(t handover_test registration_test)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK lw_browser_registration)
  endif()
endforeach()
