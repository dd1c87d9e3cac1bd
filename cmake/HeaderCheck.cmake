# Header self-containment check: one generated translation unit per header
# under variant/src that includes the header twice and nothing else, so a
# header that leans on an earlier include, or lacks its include guard, fails
# the build. The units hold no code: they compile at -O0 without debug
# information.

file(GLOB_RECURSE VARIANT_CHECKED_HEADERS CONFIGURE_DEPENDS RELATIVE ${VARIANT_SRC_ROOT} ${VARIANT_SRC_ROOT}/*.h)

set(header_check_sources)
foreach(header IN LISTS VARIANT_CHECKED_HEADERS)
  string(MAKE_C_IDENTIFIER "${header}" unit)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/header_check/${unit}.cpp)
  # Rewritten only when the text changes, so a reconfigure rebuilds nothing.
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n#include \"${header}\"\n" @ONLY)
  list(APPEND header_check_sources ${source})
endforeach()
# Units of headers that are gone.
file(GLOB header_check_stale ${CMAKE_CURRENT_BINARY_DIR}/header_check/*.cpp)
if(header_check_sources)
  list(REMOVE_ITEM header_check_stale ${header_check_sources})
endif()
if(header_check_stale)
  file(REMOVE ${header_check_stale})
endif()

# Out of ALL: a development build skips it; its test below builds it, so
# CI still checks every header.
add_library(header_check OBJECT EXCLUDE_FROM_ALL ${header_check_sources})
# The include paths and definitions of every folder's library; nothing is
# linked, so the units compile alongside those libraries.
get_property(header_check_registrations GLOBAL PROPERTY VARIANT_DRIVER_REGISTRATIONS)
target_link_libraries(header_check PRIVATE variant_driver ${header_check_registrations} variant_warnings)
target_compile_options(header_check PRIVATE -O0 -g0)

# The check as a test: it compiles the units (two jobs, as on a 2-core CI
# machine) and fails when one of them does not compile.
add_test(NAME header_check COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target header_check --parallel 2)
set_tests_properties(header_check PROPERTIES TIMEOUT 600)
variant_label_tests(header_check)
