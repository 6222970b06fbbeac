# Small programs that carry the icons and version resources under test (cross build only:
# Linux executables have neither). The tests find them in LW_ICON_FIXTURE_DIR.
if(WIN32)
  set(fixture_src ${CMAKE_CURRENT_LIST_DIR}/fixtures)
  set(fixture_names)
  foreach(name icon24 icon32 mono noicon)
    set(res ${CMAKE_CURRENT_BINARY_DIR}/lw_fixture_${name}.res.o)
    add_custom_command(OUTPUT ${res}
      COMMAND ${CMAKE_RC_COMPILER} -c 65001 -I ${fixture_src} -i ${fixture_src}/${name}.rc -o ${res}
      DEPENDS ${fixture_src}/${name}.rc ${fixture_src}/icon24.ico ${fixture_src}/icon32.ico ${fixture_src}/mono.ico
      VERBATIM)
    add_executable(lw_fixture_${name} ${fixture_src}/fixture_main.c ${res})
    list(APPEND fixture_names lw_fixture_${name})
  endforeach()
  lw_native_path(fixture_dir ${CMAKE_CURRENT_BINARY_DIR})
  foreach(t exe_icon_test process_identity_test app_info_test)
    add_dependencies(${t} ${fixture_names})
    target_compile_definitions(${t} PRIVATE LW_ICON_FIXTURE_DIR="${fixture_dir}")
  endforeach()
else()
  foreach(t exe_icon_test process_identity_test app_info_test)
    target_compile_definitions(${t} PRIVATE LW_ICON_FIXTURE_DIR="")
  endforeach()
endif()
