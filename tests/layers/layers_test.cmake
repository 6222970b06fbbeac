# The layers of src/, lowest first, and the check that no file includes a header of a layer
# above its own, as Chromium's include rules do. Run as
#   cmake -DSRC=<folder> -P layers_test.cmake
# Every file of SRC belongs to exactly one layer; one that matches none fails the check, so
# a new folder takes its place here before it builds on anything.
#
# A layer is a name and the paths (relative to SRC) it holds: a folder ("routing/") or one
# file ("shell/shell.h"); the longest matching path decides. Layers on one row are peers,
# which include neither each other nor anything of a row above them. A layer named in
# lw_builds_on includes only the layers listed for it, and a folder of lw_private only
# the files under the folders listed for it.
cmake_minimum_required(VERSION 3.25)

set(lw_layers
  "base: base/"
  "platform: platform/ | url: url/"
  "routing: routing/"
  "discovery: discovery/"
  # What the commands and the program see of the shell; the rest of the folder, its core
  # and backends, is what the shell module is made of.
  "shell interface: shell/shell.h shell/shell_probe.h"
  "commands: commands/ | shell core and backends: shell/"
  "program: program/")

# The shell module shows a page and carries its calls; it knows nothing of links, browsers
# or the program's commands.
set(lw_builds_on
  "shell core and backends: base, platform, url, shell interface")

# Each system's half of the platform is reached through the portable headers, but by its
# own shell backend, which uses the same system's calls.
set(lw_private
  "platform/posix/: platform/ shell/gtk/"
  "platform/windows/: platform/ shell/webview2/")

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "layers_test: SRC must name the source folder (got '${SRC}')")
endif()

# Parallel lists: each path, its layer's name and its layer's row.
set(paths "")
set(path_layers "")
set(path_rows "")
set(row 0)
foreach(line IN LISTS lw_layers)
  string(REPLACE "|" ";" peers "${line}")
  foreach(peer IN LISTS peers)
    string(REGEX MATCH "^ *([^:]+): *(.*)$" matched "${peer}")
    string(STRIP "${CMAKE_MATCH_1}" name)
    string(REGEX REPLACE " +" ";" layer_paths "${CMAKE_MATCH_2}")
    foreach(path IN LISTS layer_paths)
      if(path)
        list(APPEND paths "${path}")
        list(APPEND path_layers "${name}")
        list(APPEND path_rows ${row})
      endif()
    endforeach()
  endforeach()
  math(EXPR row "${row} + 1")
endforeach()

# Reads a table of "<key>: <items>" lines into parallel lists: <keys_out> the keys, and
# <items_out> each line's items joined by "|", the items split at <separator> (a regex).
function(lw_read_table table separator keys_out items_out)
  set(keys "")
  set(items "")
  foreach(line IN LISTS ${table})
    string(REGEX MATCH "^([^:]+): *(.*)$" matched "${line}")
    list(APPEND keys "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "${separator}" "|" joined "${CMAKE_MATCH_2}")
    list(APPEND items "${joined}")
  endforeach()
  set(${keys_out} "${keys}" PARENT_SCOPE)
  set(${items_out} "${items}" PARENT_SCOPE)
endfunction()

# Each narrowed layer and the layers it builds on; each private folder and the folders
# that may include it.
lw_read_table(lw_builds_on " *, *" narrowed narrowed_bases)
lw_read_table(lw_private " +" private_folders private_users)

# TRUE in <out> when <file> lies under one of the folders of <folders> ("|" between them).
function(lw_under file folders out)
  string(REPLACE "|" ";" folders "${folders}")
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" length)
    string(SUBSTRING "${file}" 0 ${length} head)
    if(head STREQUAL folder)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Sets <out_name> and <out_row> to the layer of <file> (relative to SRC); both empty when
# no layer holds it.
function(lw_layer_of file out_name out_row)
  set(best_length -1)
  set(best_name "")
  set(best_row "")
  set(index 0)
  foreach(path IN LISTS paths)
    string(LENGTH "${path}" length)
    string(SUBSTRING "${file}" 0 ${length} head)
    set(matches FALSE)
    if(path MATCHES "/$")
      if(head STREQUAL path)
        set(matches TRUE)
      endif()
    elseif(file STREQUAL path)
      set(matches TRUE)
    endif()
    if(matches AND length GREATER best_length)
      set(best_length ${length})
      list(GET path_layers ${index} best_name)
      list(GET path_rows ${index} best_row)
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_name} "${best_name}" PARENT_SCOPE)
  set(${out_row} "${best_row}" PARENT_SCOPE)
endfunction()

# The top folders of SRC: a quoted include naming one of them is ours and is checked;
# any other (an SDK's header, say) is not.
file(GLOB top_entries RELATIVE "${SRC}" "${SRC}/*")
set(own_folders "")
foreach(entry IN LISTS top_entries)
  if(IS_DIRECTORY "${SRC}/${entry}")
    list(APPEND own_folders "${entry}")
  endif()
endforeach()

file(GLOB_RECURSE files RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp" "${SRC}/*.c" "${SRC}/*.cc")
list(SORT files)
set(faults "")
foreach(file IN LISTS files)
  lw_layer_of("${file}" layer row)
  if(layer STREQUAL "")
    list(APPEND faults "${file}: in no layer of tests/layers/layers_test.cmake")
    continue()
  endif()
  file(STRINGS "${SRC}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"([^\"]+)\"" quoted "${line}")
    set(included "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^[^/]+" top "${included}")
    if(NOT included MATCHES "/" OR NOT top IN_LIST own_folders)
      continue()
    endif()
    lw_layer_of("${included}" included_layer included_row)
    if(included_layer STREQUAL "")
      list(APPEND faults "${file}: includes ${included}, which is in no layer")
    elseif(included_row GREATER row OR (included_row EQUAL row AND NOT included_layer STREQUAL layer))
      list(APPEND faults "${file} (${layer}) includes ${included} (${included_layer}), which is not below it")
    else()
      list(FIND narrowed "${layer}" narrow)
      if(narrow GREATER -1 AND NOT included_layer STREQUAL layer)
        list(GET narrowed_bases ${narrow} bases)
        string(REPLACE "|" ";" bases "${bases}")
        if(NOT included_layer IN_LIST bases)
          list(APPEND faults "${file} (${layer}) includes ${included} (${included_layer}), which it does not build on")
        endif()
      endif()
    endif()
    set(index 0)
    foreach(folder IN LISTS private_folders)
      lw_under("${included}" "${folder}" inside)
      if(inside)
        list(GET private_users ${index} users)
        lw_under("${file}" "${users}" allowed)
        if(NOT allowed)
          string(REPLACE "|" " and " named "${users}")
          list(APPEND faults "${file} includes ${included}, which is private to ${named}")
        endif()
      endif()
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
endforeach()

list(LENGTH files checked)
if(faults)
  foreach(fault IN LISTS faults)
    message("layer fault: ${fault}")
  endforeach()
  list(LENGTH faults count)
  message(FATAL_ERROR "${count} faults against the layer order of tests/layers/layers_test.cmake")
endif()
message(STATUS "${checked} files, every include within the layer order")
