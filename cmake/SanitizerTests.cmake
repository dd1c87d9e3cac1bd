# Sanitizer builds: every CTest case runs through cmake/sanitizers/checked_run.sh,
# which points each sanitizer runtime's log_path into the case's own folder
# (build-*/sanitizer-logs/<case>) and fails the case when any of its
# processes wrote a report there. Without it a driver child's report went to
# a standard error the test compared, dropped or never read, and a child
# killed by its sanitizer looked like any failing run.
#
# add_test is wrapped for the whole tree (variant_add_test, the bare
# add_test calls of the folders, the header checks): its NAME ... COMMAND
# form, the only one the tree uses, gets the runner in front, a target
# named first in COMMAND turned into its file. Included only when
# VARIANT_SANITIZER is set, before any test is added.
set(VARIANT_CHECKED_RUN ${CMAKE_CURRENT_LIST_DIR}/sanitizers/checked_run.sh)

function(add_test)
  # PARSE_ARGV keeps a semicolon inside an argument (a `bash -c` script)
  # escaped; the call below is written out with each argument in brackets,
  # so none is split or lost.
  cmake_parse_arguments(PARSE_ARGV 0 ARG "COMMAND_EXPAND_LISTS" "NAME;WORKING_DIRECTORY" "COMMAND;CONFIGURATIONS")
  if(NOT ARG_NAME OR NOT ARG_COMMAND)
    message(FATAL_ERROR "add_test(${ARGN}): sanitizer builds take only add_test(NAME ... COMMAND ...)")
  endif()
  list(POP_FRONT ARG_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  string(MAKE_C_IDENTIFIER "${ARG_NAME}" folder)
  set(call "_add_test(NAME [==[${ARG_NAME}]==] COMMAND /bin/sh [==[${VARIANT_CHECKED_RUN}]==]")
  string(APPEND call " [==[${CMAKE_BINARY_DIR}/sanitizer-logs/${folder}]==] [==[${program}]==]")
  foreach(arg IN LISTS ARG_COMMAND)
    string(REPLACE "\\;" ";" arg "${arg}")
    string(APPEND call " [==[${arg}]==]")
  endforeach()
  if(ARG_WORKING_DIRECTORY)
    string(APPEND call " WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==]")
  endif()
  if(ARG_CONFIGURATIONS)
    string(APPEND call " CONFIGURATIONS ${ARG_CONFIGURATIONS}")
  endif()
  if(ARG_COMMAND_EXPAND_LISTS)
    string(APPEND call " COMMAND_EXPAND_LISTS")
  endif()
  cmake_language(EVAL CODE "${call})")
endfunction()
