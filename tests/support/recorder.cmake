# lw_recorder: the stand-in browser that launch tests start (usage at the top of
# recorder.cpp).
add_executable(lw_recorder ${CMAKE_CURRENT_LIST_DIR}/recorder.cpp)
target_link_libraries(lw_recorder PRIVATE lw_headers)
if(WIN32)
  target_link_libraries(lw_recorder PRIVATE shell32)
endif()
