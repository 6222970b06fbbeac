# Case mapping: ICU on Linux, opened at run time on first use (posix/icu_library.cpp);
# the cross build uses LCMapStringEx from kernel32.
if(NOT WIN32)
  find_package(ICU REQUIRED COMPONENTS uc)
  target_include_directories(lw_platform PRIVATE $<TARGET_PROPERTY:ICU::uc,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
