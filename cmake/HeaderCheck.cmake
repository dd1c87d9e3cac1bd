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

# The units in groups of 15 to 45 headers, each its own target and test,
# so no single test compiles them all. A header takes the first group whose
# folder pattern matches it; `other` holds the rest.
set(header_check_groups
  base "^base/"
  driver "^(driver/|algo/[^/]+[.]h$)"
  readdata_bam "^readdata/(bam|cram)/"
  readdata_io "^readdata/(io|index|reference)/"
  readdata_vcf "^readdata/"
  onco_filter "^algo/onco/(filter|contamination|orientation|tnfilter)/"
  onco "^algo/onco/"
  vcall_core "^algo/vcall/(caller|core|pairhmm)/"
  vcall "^algo/vcall/"
  assembler "^algo/assembler/"
  sv "^algo/(TNsv|sv)/"
  cnv_dedup "^algo/(cnv|dedup)/"
  metrics_qcal "^algo/(metrics|qcal)/"
  models "^algo/(vmodel|vqsr|model)/"
  other ".")
get_property(header_check_registrations GLOBAL PROPERTY VARIANT_DRIVER_REGISTRATIONS)
set(header_check_left ${VARIANT_CHECKED_HEADERS})
# `--target header_check` builds every group.
add_custom_target(header_check)
while(header_check_groups)
  list(POP_FRONT header_check_groups group pattern)
  set(units)
  set(taken)
  foreach(header IN LISTS header_check_left)
    if(header MATCHES "${pattern}")
      string(MAKE_C_IDENTIFIER "${header}" unit)
      list(APPEND units ${CMAKE_CURRENT_BINARY_DIR}/header_check/${unit}.cpp)
      list(APPEND taken ${header})
    endif()
  endforeach()
  if(NOT units)
    message(FATAL_ERROR "header_check.${group}: no header matches ${pattern}")
  endif()
  list(REMOVE_ITEM header_check_left ${taken})
  # Part of the build, so each unit compiles once per change of what it
  # includes (ninja's dependency files) instead of in the suite's time; a
  # sanitizer build, whose suite leaves the check out, skips them. The
  # include paths and definitions of every folder's library; nothing is
  # linked, so the units compile alongside those libraries.
  set(header_check_all)
  if(VARIANT_SANITIZER)
    set(header_check_all EXCLUDE_FROM_ALL)
  endif()
  add_library(header_check_${group} OBJECT ${header_check_all} ${units})
  target_link_libraries(header_check_${group} PRIVATE variant_driver ${header_check_registrations} variant_warnings)
  target_compile_options(header_check_${group} PRIVATE -O0 -g0)
  add_dependencies(header_check header_check_${group})
  # The check as a test: it brings the group's units up to date (nothing to
  # do after a build; two jobs, as on a 2-core CI machine, after a header
  # changed) and fails when one of them does not compile. The groups take
  # turns: two builds in one build tree at once would share ninja's logs.
  add_test(NAME header_check.${group}
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target header_check_${group} --parallel 2)
  set_tests_properties(header_check.${group} PROPERTIES TIMEOUT 300 RESOURCE_LOCK header_check)
  variant_label_tests(header_check.${group})
endwhile()
