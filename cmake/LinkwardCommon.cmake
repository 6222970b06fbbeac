# Settings shared by every target of both builds.

if(WIN32)
  include(WebView2)
  set(LW_OS windows)
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  set(LW_OS posix)
  # Each function and datum in a section of its own, so that the front program's link can
  # leave out what a hand-over never reaches (see src/program).
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# Warnings, the compiler's and the linker's, fail the builds of the presets the test
# command uses, so that none creeps in unseen. A build configured otherwise keeps them as
# warnings: a newer compiler warns of things this one does not, and that should not stop
# a user's build of a program that is fine.
option(LW_WERROR "Treat compiler and linker warnings as errors" OFF)
if(LW_WERROR)
  add_compile_options(-Werror)
  add_link_options(-Wl,--fatal-warnings)
endif()

if(LW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Header-only libraries come from the host's /usr/include. The cross build must not
# see the rest of that folder, so each gets a folder of its own holding a link.
set(LW_HEADERS_DIR ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${LW_HEADERS_DIR})
foreach(hdr nlohmann stb)
  if(EXISTS /usr/include/${hdr} AND NOT EXISTS ${LW_HEADERS_DIR}/${hdr})
    file(CREATE_LINK /usr/include/${hdr} ${LW_HEADERS_DIR}/${hdr} SYMBOLIC)
  endif()
endforeach()
add_library(lw_headers INTERFACE)
target_include_directories(lw_headers SYSTEM INTERFACE ${LW_HEADERS_DIR})

# GoogleTest: the host's libraries natively, Debian's source package for the cross build.
if(WIN32)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_library(lw_gtest INTERFACE)
  target_link_libraries(lw_gtest INTERFACE gtest gmock gtest_main)
else()
  find_package(GTest REQUIRED)
  add_library(lw_gtest INTERFACE)
  target_link_libraries(lw_gtest INTERFACE GTest::gtest GTest::gmock GTest::gtest_main)
endif()

# Paths the tests read, in the form the program under test understands (Wine maps the
# host's root folder to drive Z:).
function(lw_native_path out path)
  if(WIN32)
    set(${out} "Z:${path}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()
# The URL Standard's test data lives in a "shared" folder beside the checkout or beside a
# folder above it; a clone made elsewhere from a local checkout finds it beside that one.
# LW_SHARED_DIR names another place.
function(lw_find_shared_dir out from)
  set(dir ${from})
  while(TRUE)
    if(EXISTS ${dir}/shared/testdata/whatwg-url/urltestdata.json)
      set(${out} ${dir}/shared PARENT_SCOPE)
      return()
    endif()
    get_filename_component(parent ${dir} DIRECTORY)
    if(parent STREQUAL dir)
      return()
    endif()
    set(dir ${parent})
  endwhile()
endfunction()
if(NOT LW_SHARED_DIR)
  set(LW_SHARED_DIR $ENV{LW_SHARED_DIR})
endif()
if(NOT LW_SHARED_DIR)
  lw_find_shared_dir(LW_SHARED_DIR ${CMAKE_SOURCE_DIR})
endif()
if(NOT LW_SHARED_DIR)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} remote get-url origin
                    OUTPUT_VARIABLE origin OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(origin AND IS_DIRECTORY "${origin}")
      get_filename_component(origin "${origin}" ABSOLUTE)
      lw_find_shared_dir(LW_SHARED_DIR "${origin}")
    endif()
  endif()
endif()
if(NOT LW_SHARED_DIR)
  get_filename_component(LW_SHARED_DIR ${CMAKE_SOURCE_DIR}/../shared ABSOLUTE)
  message(WARNING "The URL Standard's test data (shared/testdata/whatwg-url) is in no folder "
                  "above the checkout or the repository it was cloned from; the URL conformance "
                  "tests will say they cannot read it. Set LW_SHARED_DIR to the folder that holds "
                  "testdata/whatwg-url.")
endif()
get_filename_component(LW_SHARED_DIR ${LW_SHARED_DIR} ABSOLUTE)
lw_native_path(LW_SHARED_DIR_NATIVE ${LW_SHARED_DIR})
lw_native_path(LW_SOURCE_DIR_NATIVE ${CMAKE_SOURCE_DIR})
lw_native_path(LW_BINARY_DIR_NATIVE ${CMAKE_BINARY_DIR})

# Tests of the cross build run under Wine in a prefix of their own, made once before
# the first test so that its creation never fails one. The prefix makes no menus: they
# would land in the user's home. What an earlier run left running there is ended first
# (a test cut short at its time limit leaves the programs it started under Wine): the
# wait for the prefix's server would otherwise last as long as they do.
if(WIN32)
  set(LW_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(LW_WINE_ENV "WINEDEBUG=-all;WINEDLLOVERRIDES=winemenubuilder.exe=d")
  set(LW_TEST_ENV "WINEPREFIX=${LW_WINEPREFIX};${LW_WINE_ENV}")
  add_test(NAME wine_prefix
    COMMAND sh -c "wineserver -k >/dev/null 2>&1; wineboot -i >/dev/null 2>&1; wineserver -w"
  )
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${LW_TEST_ENV}")
else()
  set(LW_TEST_ENV "")
endif()
