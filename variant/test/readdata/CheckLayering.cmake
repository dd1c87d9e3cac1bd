# Room layering of readdata: every #include "readdata/<room>/..." in the
# headers and sources under READDATA_DIR must name the file's own room or a
# lower one. Prints one line per violation (file, line, include) and fails.
#
#   cmake -DREADDATA_DIR=<dir> -P CheckLayering.cmake
#
# The order, lowest first. Rooms in one entry are siblings of one layer and
# never include each other; rooms joined by "+" call each other and count as
# one room.
set(READDATA_LAYERS io reference index "vcf bam+cram" read filter)

if(NOT READDATA_DIR OR NOT IS_DIRECTORY "${READDATA_DIR}")
  message(FATAL_ERROR "READDATA_DIR must name the readdata source folder (got '${READDATA_DIR}')")
endif()

# room -> layer number and room group (the rooms joined by "+").
set(layer 0)
foreach(entry IN LISTS READDATA_LAYERS)
  string(REPLACE " " ";" siblings "${entry}")
  foreach(group IN LISTS siblings)
    string(REPLACE "+" ";" rooms "${group}")
    foreach(room IN LISTS rooms)
      set(layer_of_${room} ${layer})
      set(group_of_${room} ${group})
    endforeach()
  endforeach()
  math(EXPR layer "${layer} + 1")
endforeach()

file(GLOB_RECURSE files RELATIVE "${READDATA_DIR}" "${READDATA_DIR}/*.h" "${READDATA_DIR}/*.cpp")
list(SORT files)
set(violations "")
foreach(file IN LISTS files)
  if(NOT file MATCHES "^([^/]+)/")
    string(APPEND violations "${file}: outside every room\n")
    continue()
  endif()
  set(room ${CMAKE_MATCH_1})
  if(NOT DEFINED layer_of_${room})
    string(APPEND violations "${file}: room '${room}' is not in the layer order\n")
    continue()
  endif()
  # One list item per line: characters that CMake lists treat specially
  # never occur in an include path, so they are blanked first.
  file(READ "${READDATA_DIR}/${file}" text)
  string(REGEX REPLACE "[][;\\]" " " text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"readdata/([^\"]*)\"")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    set(fault "")
    if(NOT target MATCHES "^([^/]+)/")
      set(fault "names no room")
    else()
      set(to ${CMAKE_MATCH_1})
      if(NOT DEFINED layer_of_${to})
        set(fault "names room '${to}', which is not in the layer order")
      elseif(group_of_${to} STREQUAL group_of_${room})
      elseif(layer_of_${to} EQUAL layer_of_${room})
        set(fault "${room} and ${to} are siblings")
      elseif(layer_of_${to} GREATER layer_of_${room})
        set(fault "${room} is below ${to}")
      endif()
    endif()
    if(fault)
      string(APPEND violations "${file}:${number}: #include \"readdata/${target}\" (${fault})\n")
    endif()
  endforeach()
endforeach()

if(violations)
  string(REPLACE ";" " < " order "${READDATA_LAYERS}")
  message(NOTICE "readdata layering (${order}) is broken:\n${violations}")
  message(FATAL_ERROR "readdata layering check failed")
endif()
