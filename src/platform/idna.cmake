# Domain-to-ASCII: ICU's UTS #46 on Linux, opened at run time on first use
# (posix/icu_library.cpp), so only its headers are needed here; the cross build uses
# IdnToAscii from normaliz, which lw_platform links already.
if(NOT WIN32)
  find_package(ICU REQUIRED COMPONENTS uc)
  target_include_directories(lw_platform PRIVATE $<TARGET_PROPERTY:ICU::uc,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
