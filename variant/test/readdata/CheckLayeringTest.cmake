# Runs CheckLayering.cmake over a small tree made here and expects exactly
# the violations listed below, so a checker that passes everything fails.
#
#   cmake -DWORK_DIR=<scratch dir> -DCHECK=<CheckLayering.cmake> -P CheckLayeringTest.cmake

file(REMOVE_RECURSE "${WORK_DIR}")

# file, text
set(fixture
  "io/Low.h" "#include \"readdata/io/Other.h\"\n// #include \"readdata/filter/F.h\"\n"
  "reference/Ref.cpp" "#include \"readdata/io/Low.h\"\n"
  "bam/B.cpp" "#include \"readdata/cram/C.h\"\n"
  "cram/C.cpp" "  #  include \"readdata/bam/B.h\"\n"
  "read/R.h" "#include \"readdata/vcf/V.h\"\n#include \"readdata/bam/B.h\"\n"
  "vcf/V.h" "#include \"readdata/bam/B.h\"\n"
  "bam/B.h" "#include <vector>\n#include \"readdata/vcf/V.h\"\n"
  "index/I.h" "#include \"readdata/Top.h\"\n#include \"readdata/extra/E.h\"\n"
  "filter/F.cpp" "#include \"readdata/read/R.h\"\n#include \"base/Exception.h\"\n"
  "extra/E.h" "\n")
set(expected
  "bam/B.h:2: #include \"readdata/vcf/V.h\" (bam and vcf are siblings)"
  "extra/E.h: room 'extra' is not in the layer order"
  "index/I.h:1: #include \"readdata/Top.h\" (names no room)"
  "index/I.h:2: #include \"readdata/extra/E.h\" (names room 'extra', which is not in the layer order)"
  "io/Guard.cpp:4: #include \"readdata/index/GenomeIndex.h\" (io is below index)"
  "vcf/V.h:1: #include \"readdata/bam/B.h\" (vcf and bam are siblings)")

list(LENGTH fixture count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET fixture ${i} name)
  list(GET fixture ${j} text)
  file(WRITE "${WORK_DIR}/${name}" "${text}")
endforeach()
# Brackets, semicolons and a trailing backslash ahead of the include must not
# shift its line number.
file(WRITE "${WORK_DIR}/io/Guard.cpp" [=[
char b[2]; // [ \
#define X \

#include "readdata/index/GenomeIndex.h"
]=])

execute_process(COMMAND ${CMAKE_COMMAND} -DREADDATA_DIR=${WORK_DIR} -P ${CHECK}
  RESULT_VARIABLE status ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "the layering check passed a tree with violations:\n${output}")
endif()
string(REGEX MATCHALL "[a-z]+/[A-Za-z]+\\.(h|cpp)[^\n]*" found "${output}")
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n" found_lines "${found}")
  string(REPLACE ";" "\n" expected_lines "${expected}")
  message(FATAL_ERROR "expected violations:\n${expected_lines}\ngot:\n${found_lines}\nfull output:\n${output}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
