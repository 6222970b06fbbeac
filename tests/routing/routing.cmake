lw_native_path(lw_recorder_exe "$<TARGET_FILE:lw_recorder>")
add_dependencies(routing_test lw_recorder)
target_compile_definitions(routing_test PRIVATE LW_RECORDER_EXE="${lw_recorder_exe}")
