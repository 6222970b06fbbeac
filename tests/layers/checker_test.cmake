# The layer check run on a small tree that breaks each of its rules once: it must fail,
# naming exactly these faults and no others.
#   cmake -DCHECK=<layers_test.cmake> -DFIXTURE=<folder> -P checker_test.cmake
cmake_minimum_required(VERSION 3.25)

set(expected
  "base/spaced.h (base) includes routing/rules.h (routing), which is not below it"
  "base/spaced.h (base) includes url/url.h (url), which is not below it"
  "base/upward.h (base) includes routing/rules.h (routing), which is not below it"
  "commands/core_user.h (commands) includes shell/bridge.h (shell core and backends), which is not below it"
  "extra/loose.h: in no layer of tests/layers/layers_test.cmake"
  "platform/peer.h (platform) includes url/url.h (url), which is not below it"
  "program/main.h: includes extra/loose.h, which is in no layer"
  "routing/system_calls.h includes platform/posix/display.h, which is private to platform/ and shell/gtk/"
  "shell/gtk/tray.h (shell core and backends) includes routing/rules.h (routing), which it does not build on"
  "shell/gtk/views.h (shell core and backends) includes commands/commands.h (commands), which is not below it"
  "shell/shell.h (shell interface) includes shell/bridge.h (shell core and backends), which is not below it")

execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "The layer check passed a tree with upward includes:\n${out}${err}")
endif()
string(REGEX MATCHALL "layer fault: [^\n]+" found "${err}")
set(faults "")
foreach(line IN LISTS found)
  string(REPLACE "layer fault: " "" line "${line}")
  list(APPEND faults "${line}")
endforeach()
if(NOT faults STREQUAL expected)
  list(JOIN expected "\n  " want)
  message(FATAL_ERROR "The layer check found other faults than these:\n  ${want}\nIt said:\n${err}")
endif()
