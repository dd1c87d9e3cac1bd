# Helpers that keep every folder's CMakeLists.txt a list of files and dependencies.

add_library(variant_warnings INTERFACE)
target_compile_options(variant_warnings INTERFACE -Wall -Wextra)
# The sanitizers' checks change the code GCC's flow warnings look at
# (-Wformat-overflow sees a "null format string" in every
# `cond ? errorFormat(...) : "..."`): in those builds warnings are printed,
# and the plain build keeps them fatal.
if(DEFINED ENV{CI} AND "$ENV{CI}" STREQUAL "true" AND NOT (VARIANT_ASAN OR VARIANT_TSAN))
  target_compile_options(variant_warnings INTERFACE -Werror)
endif()

set(VARIANT_SRC_ROOT ${CMAKE_SOURCE_DIR}/variant/src)

# Compile options of all test code (everything under variant/test, set there
# with add_compile_options). Test code runs once per suite run, so it is built
# at -O1 while the code under test keeps the build type's -O2: these options
# follow the build type's flags, and GCC takes the last -O.
set(VARIANT_TEST_COMPILE_OPTIONS $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)

# variant_add_library(name [UNITY] SOURCES ... DEPS ...)
# One static library per source folder; includes are rooted at variant/src.
# UNITY compiles the sources in batches of sixteen, so the headers they share
# are parsed, and their inline functions compiled, once per batch: names
# with internal linkage must then be unique across the library's files.
# CMake leaves out sources that carry their own compile options (the vector
# kernels), so their flags reach nothing else.
function(variant_add_library name)
  cmake_parse_arguments(ARG "UNITY" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${VARIANT_SRC_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE variant_warnings)
  if(ARG_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
endfunction()

# variant_add_registrations(name [TEST_ONLY] SOURCES ... DEPS ...)
# Static registrations (algos, read filters, help topics, ...) live in an
# OBJECT library that the driver and the registry tests link directly, so the
# linker never drops them. The library is appended to the global property
# VARIANT_DRIVER_REGISTRATIONS, which the driver and the end-to-end tests
# link; TEST_ONLY keeps a test's own registrations out of it.
function(variant_add_registrations name)
  cmake_parse_arguments(ARG "TEST_ONLY" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${VARIANT_SRC_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE variant_warnings)
  if(NOT ARG_TEST_ONLY)
    # The driver reads the property when it is defined: a later append
    # would silently leave these registrations out of it.
    if(TARGET driver)
      message(FATAL_ERROR "variant_add_registrations(${name}): add it before the driver target")
    endif()
    set_property(GLOBAL APPEND PROPERTY VARIANT_DRIVER_REGISTRATIONS ${name})
  endif()
endfunction()

# Test sources are compiled in unity batches of this many files: the headers
# and GoogleTest templates they share are parsed and instantiated once per
# batch. Names with internal linkage (anonymous namespaces, statics) must
# therefore be unique across the files of one test executable. A batch size
# of 1 compiles every file on its own.
set(VARIANT_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Test source files per unity batch (1: no batching)")

# The compile set-up shared by test executables and test libraries: test and
# source include roots, the test kit's precompiled header (GoogleTest and the
# common standard headers, parsed once and reused) and unity batches.
function(variant_test_compile_setup name)
  target_include_directories(${name} PRIVATE ${VARIANT_SRC_ROOT} ${CMAKE_SOURCE_DIR}/variant/test)
  target_precompile_headers(${name} REUSE_FROM variant_test_support)
  if(VARIANT_TEST_UNITY_BATCH_SIZE GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VARIANT_TEST_UNITY_BATCH_SIZE})
  endif()
endfunction()

# variant_add_test_library(name SOURCES ... DEPS ...)
# Fixtures shared by several test executables, compiled once.
function(variant_add_test_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  variant_test_compile_setup(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} variant_test_support PRIVATE variant_warnings)
endfunction()

# variant_label_tests(test ...)
# Labels tests with the folder under variant/test that adds them
# ("base", "algo/vcall/pairhmm"; "variant" at the top), so
# `ctest -L algo/vcall` runs one part of the tree. variant_add_test calls it;
# a test added with a bare add_test calls it too, after setting its TIMEOUT:
# a sanitizer build multiplies that by VARIANT_TEST_TIMEOUT_SCALE, and
# names itself to the test in VARIANT_SANITIZER.
function(variant_label_tests)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/variant/test ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder STREQUAL "")
    set(folder variant)
  endif()
  set_tests_properties(${ARGN} PROPERTIES LABELS ${folder})
  if(VARIANT_SANITIZER)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "VARIANT_SANITIZER=${VARIANT_SANITIZER}")
  endif()
  if(VARIANT_TEST_TIMEOUT_SCALE GREATER 1)
    foreach(test ${ARGN})
      get_test_property(${test} TIMEOUT seconds)
      if(seconds)
        math(EXPR seconds "${seconds} * ${VARIANT_TEST_TIMEOUT_SCALE}")
        set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds})
      endif()
    endforeach()
  endif()
endfunction()

# variant_add_test(name SOURCES ... DEPS ... [TIMEOUT seconds]
#                  [GROUPS part filter [part filter ...]])
# One GoogleTest executable per source folder, registered with CTest.
# GROUPS registers it as several CTest cases instead, name.part running the
# tests that `filter` selects (a --gtest_filter pattern list without "-";
# the groups' patterns must not overlap), so a long executable's tests run
# side by side under `ctest -j`; the filter REST selects every test the
# other groups leave out, so a new test always runs somewhere. Properties of
# such a test go through variant_test_cases.
function(variant_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;GROUPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test)
  variant_test_compile_setup(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} variant_test_support GTest::gtest_main GTest::gmock variant_warnings)
  # Each test executable links the large libraries again: gold (binutils)
  # links them in about half the time of the default linker.
  target_link_options(${name} PRIVATE -fuse-ld=gold)
  set(cases)
  if(ARG_GROUPS)
    variant_test_group_filters(parts filters ${ARG_GROUPS})
    foreach(part filter IN ZIP_LISTS parts filters)
      add_test(NAME ${name}.${part} COMMAND ${name} --gtest_filter=${filter})
      list(APPEND cases ${name}.${part})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(cases ${name})
  endif()
  set_property(GLOBAL PROPERTY VARIANT_TEST_CASES_${name} ${cases})
  # No test asks a cloud metadata service unless it points one at a loopback mock.
  set_tests_properties(${cases} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "VARIANT_TEST_BIN=${CMAKE_BINARY_DIR}/bin;VARIANT_SOURCE_DIR=${CMAKE_SOURCE_DIR};AWS_EC2_METADATA_DISABLED=true;OSS_METADATA_DISABLED=true")
  variant_label_tests(${cases})
endfunction()

# variant_test_group_filters(parts filters part filter ...): the part names
# and their --gtest_filter values, REST turned into the negation of the
# other groups' patterns.
function(variant_test_group_filters parts_var filters_var)
  set(parts)
  set(given)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "GROUPS takes part and filter pairs: ${pairs}")
  endif()
  while(pairs)
    list(POP_FRONT pairs part filter)
    if(filter MATCHES "-")
      message(FATAL_ERROR "GROUPS filter of ${part} holds a negative pattern: ${filter}")
    endif()
    list(APPEND parts ${part})
    list(APPEND given ${filter})
  endwhile()
  set(patterns ${given})
  list(REMOVE_ITEM patterns REST)
  string(REPLACE ";" ":" others "${patterns}")
  list(TRANSFORM given REPLACE "^REST$" "*-${others}")
  set(${parts_var} ${parts} PARENT_SCOPE)
  set(${filters_var} ${given} PARENT_SCOPE)
endfunction()

# variant_test_cases(out name): the CTest cases of test executable `name`
# (name itself, or its GROUPS cases), for set_tests_properties.
function(variant_test_cases out name)
  get_property(cases GLOBAL PROPERTY VARIANT_TEST_CASES_${name})
  if(NOT cases)
    set(cases ${name})
  endif()
  set(${out} ${cases} PARENT_SCOPE)
endfunction()

# variant_refuse_unsafe_math(label [EXTRA regex] SOURCES ...)
# Kernels whose results must be bit-exact (fixed order of floating-point
# operations, vector forms equal to the scalar one): configure fails when the
# flags that reach `SOURCES` (global, build type, directory and source
# options) hold fast-math or `EXTRA` flags.
function(variant_refuse_unsafe_math label)
  cmake_parse_arguments(ARG "" "EXTRA" "SOURCES" ${ARGN})
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  get_directory_property(directory_options COMPILE_OPTIONS)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ${directory_options}")
  foreach(source ${ARG_SOURCES})
    get_source_file_property(source_options ${source} COMPILE_OPTIONS)
    if(source_options)
      string(APPEND flags " ${source_options}")
    endif()
  endforeach()
  set(pattern "-ffast-math|-Ofast|-funsafe-math-optimizations|-fassociative-math")
  if(ARG_EXTRA)
    string(APPEND pattern "|${ARG_EXTRA}")
  endif()
  if(flags MATCHES "${pattern}")
    message(FATAL_ERROR "${label} (${ARG_SOURCES}) must not be built with value-changing floating-point flags: ${flags}")
  endif()
endfunction()
