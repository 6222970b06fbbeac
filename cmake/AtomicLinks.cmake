# A running instance has the programs and modules of its build folder mapped, and every
# click starts the program anew. The linker removes its old output and writes the new
# one in its place, so a start during a link would meet half a file, and a failed link
# would leave none. On Linux every program and module is linked under a temporary name
# instead and renamed over the old one once it is whole: a start meets the old file or
# the new one, and a running instance keeps the file it mapped.
if(WIN32)
  return()
endif()
foreach(lang C CXX)
  foreach(rule LINK_EXECUTABLE CREATE_SHARED_LIBRARY CREATE_SHARED_MODULE)
    set(var CMAKE_${lang}_${rule})
    string(FIND "${${var}}" "-o <TARGET> " at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${var} names its output in an unknown way: ${${var}}")
    endif()
    string(REPLACE "-o <TARGET> " "-o <TARGET>.linking " ${var} "${${var}}")
    list(APPEND ${var} "${CMAKE_COMMAND} -E rename <TARGET>.linking <TARGET>")
  endforeach()
endforeach()
