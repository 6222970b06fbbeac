# Case mapping: ICU on Linux; the cross build uses LCMapStringEx from kernel32.
if(NOT WIN32)
  find_package(ICU REQUIRED COMPONENTS uc)
  target_link_libraries(lw_platform PUBLIC ICU::uc)
endif()
