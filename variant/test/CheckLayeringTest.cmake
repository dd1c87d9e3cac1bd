# Runs CheckLayering.cmake over a copy of variant/src with planted includes,
# sources that do not include their own header first and library DEPS
# against the order, and expects exactly the violations listed below: the
# real tree must pass apart from them, and a checker that passes everything
# fails.
#
#   cmake -DSOURCE_DIR=<variant/src> -DWORK_DIR=<scratch dir> -DCHECK=<CheckLayering.cmake> -P CheckLayeringTest.cmake

file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/" DESTINATION "${WORK_DIR}" FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp"
  PATTERN "CMakeLists.txt")

# file, text
set(fixture
  "base/Planted.h" "#include \"base/Exception.h\"\n// #include \"algo/Algo.h\"\n#include \"algo/Algo.h\"\n"
  "readdata/reference/Planted.cpp" "#include \"readdata/io/IOHandle.h\"\n"
  "readdata/bam/Planted.cpp" "#include \"readdata/cram/CramRef.h\"\n"
  "readdata/vcf/Planted.h" "#include <vector>\n#include \"readdata/bam/BAMHandle.h\"\n"
  "readdata/index/Planted.h" "#include \"Top.h\"\n"
  "algo/vcall/helicarohp/Planted.h" "#include \"algo/vcall/redividuza/Redividuza.h\"\n#include \"algo/vcall/caller/VariantCallAlgo.h\"\n"
  "algo/metrics/Planted.cpp" "#include \"algo/Algo.h\"\n#include \"algo/vcall/core/Allele.h\"\n"
  "algo/unplaced/Planted.h" "\n"
  # A .cpp and its class's split files: their header first, whatever comes
  # before it; registrations, and names that only start like the header
  # (Plantedness), have no own header.
  "base/Planted.cpp" "#include \"base/Exception.h\"\n#include \"base/Planted.h\"\n"
  "base/PlantedPart.cpp" "// comment\n#include \"base/Planted.h\"\n\n#include <vector>\n"
  "base/PlantedStore.cpp" "#include <vector>\n\n#include \"base/Planted.h\"\n"
  "base/PlantedRegistrations.cpp" "#include \"base/Exception.h\"\n"
  "base/Plantedness.cpp" "#include <vector>\n"
  # Libraries whose DEPS break the order; imported targets and commented
  # calls are not read.
  "readdata/io/CMakeLists.txt" "# variant_add_library(variant_commented SOURCES A.cpp DEPS variant_algo)\nvariant_add_library(variant_planted_io UNITY\n  SOURCES\n    Planted.cpp\n  DEPS\n    variant_base\n    lapacke::lapacke\n    variant_algo\n)\n"
  "algo/metrics/vc/CMakeLists.txt" "variant_add_registrations(planted_registrations SOURCES Planted.cpp DEPS variant_readdata variant_genotyper)\n")
set(expected
  "algo/metrics/Planted.cpp:2: #include \"algo/vcall/core/Allele.h\" (algo/metrics and algo/vcall/core are in separate stacks)"
  "algo/unplaced/Planted.h: folder 'algo/unplaced' is not in the layer order"
  "algo/vcall/helicarohp/Planted.h:1: #include \"algo/vcall/redividuza/Redividuza.h\" (algo/vcall/helicarohp and algo/vcall/redividuza are siblings)"
  "base/Planted.cpp: does not include its own header \"base/Planted.h\" first"
  "base/Planted.h:3: #include \"algo/Algo.h\" (base is below algo)"
  "base/PlantedStore.cpp: does not include its own header \"base/Planted.h\" first"
  "readdata/index/Planted.h:1: #include \"Top.h\" (names no folder)"
  "readdata/io/Planted.cpp:4: #include \"readdata/index/GenomeIndex.h\" (readdata/io is below readdata/index)"
  "readdata/vcf/Planted.h:2: #include \"readdata/bam/BAMHandle.h\" (readdata/vcf and readdata/bam are siblings)"
  "algo/metrics/vc/CMakeLists.txt: planted_registrations DEPS variant_genotyper (algo/metrics/vc and algo/vcall/genotyper are in separate stacks)"
  "readdata/io/CMakeLists.txt: variant_planted_io DEPS variant_algo (readdata/io is below algo)")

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
file(WRITE "${WORK_DIR}/readdata/io/Planted.cpp" [=[
char b[2]; // [ \
#define X \

#include "readdata/index/GenomeIndex.h"
]=])

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR} -P ${CHECK}
  RESULT_VARIABLE status ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "the layering check passed a tree with violations:\n${output}")
endif()
string(REGEX MATCHALL "[A-Za-z/]+/[A-Za-z]+\\.(h|cpp|txt)[^\n]*" found "${output}")
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n" found_lines "${found}")
  string(REPLACE ";" "\n" expected_lines "${expected}")
  message(FATAL_ERROR "expected violations:\n${expected_lines}\ngot:\n${found_lines}\nfull output:\n${output}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
