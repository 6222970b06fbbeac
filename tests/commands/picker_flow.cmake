lw_native_path(lw_recorder_exe "$<TARGET_FILE:lw_recorder>")
add_dependencies(picker_flow_test lw_recorder)
target_compile_definitions(picker_flow_test PRIVATE LW_RECORDER_EXE="${lw_recorder_exe}")
