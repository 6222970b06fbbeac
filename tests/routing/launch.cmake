lw_native_path(lw_recorder_exe "$<TARGET_FILE:lw_recorder>")
add_dependencies(launch_test lw_recorder)
target_compile_definitions(launch_test PRIVATE LW_RECORDER_EXE="${lw_recorder_exe}")
