# Domain-to-ASCII: ICU's UTS #46 on Linux; the cross build uses IdnToAscii from normaliz,
# which lw_platform links already.
if(NOT WIN32)
  find_package(ICU REQUIRED COMPONENTS uc)
  target_link_libraries(lw_platform PUBLIC ICU::uc)
endif()
