# Layering of variant/src: every #include "<folder>/<file>" in the headers
# and sources under SOURCE_DIR must name the file's own folder or one below
# it in the layer order written here. Prints one line per violation (file,
# line, include) and fails; a folder that holds sources but has no slot in
# the order fails too, so no new folder lands unplaced. Two more rules:
# every library's DEPS (variant_add_library, variant_add_registrations)
# name only libraries whose folders its own folders may include, and every
# .cpp whose folder holds its own header (Foo.h for Foo.cpp) or its class's
# (Foo.h for FooEngine.cpp) includes that header first.
#
#   cmake -DSOURCE_DIR=<variant/src> -P CheckLayering.cmake
#
# The order is a trunk and two stacks standing on it, lowest first. Folders
# in one entry are siblings of one layer and never include each other;
# folders joined by "+" call each other and count as one. A folder may
# include a folder below it in any stack that holds both; the two stacks
# stand beside each other, so neither includes the other. Slots for folders
# that do not exist yet are kept, so each lands in its place.

# The runtime base, the readdata rooms, the algo framework (algo/model: the
# model envelope) and the assembler rooms. base/math and
# base/remote only use the base root.
set(TRUNK
  base "base/math base/remote"
  readdata/io readdata/reference readdata/index "readdata/vcf readdata/bam+readdata/cram" readdata/read
  readdata/filter
  algo algo/model
  algo/assembler/sw algo/assembler/haplotype "algo/assembler/graph algo/assembler/feature" algo/assembler/multik)

# The callers: the structural core lowest, on the trunk alone (the
# sequence toolkit, evidence, outputs, detection pieces, realignment, then
# TNsv beside VEVazavo), then the rooms of algo/vcall: genotype and allele
# bookkeeping, the pair HMM, annotations, the variant-caller base, the
# pileup genotyper beside the region machinery of the haplotype callers,
# the callers over them, the somatic power tables, and Helicaro over
# Redividuza beside VErad; over them the tumor-normal region likelihoods
# and the somatic annotators under the tumor-normal frame, DEzarizuzazo on
# the frame, Kelvano and its caller core on DEzarizuzazo (Kelvano runs the
# structural core), and RAvozazoziri2 on the frame.
set(CALLERS ${TRUNK}
  algo/TNsv/seq
  algo/TNsv/evidence
  algo/TNsv/output
  algo/TNsv/detect
  algo/TNsv/realign
  "algo/TNsv algo/sv"
  algo/vcall/core algo/vcall/pairhmm
  algo/vcall/annotator
  algo/vcall/caller
  "algo/vcall/genotyper algo/vcall/haplo"
  "algo/vcall/redividuza algo/vcall/helicarohp algo/vcall/gvcftyper"
  algo/onco/power
  "algo/vcall/helicaro algo/onco/verad"
  algo/onco/tnregion
  algo/onco/tnannot
  algo/onco/tncall
  algo/onco/dezarizuzazo
  algo/onco/kelvano
  algo/onco/ravozazoziri2
  driver)

# The other algo families, over the framework and the assembler (primer
# aligns with the Smith-Waterman module). The phaser: its engine and thread
# rooms, the region method over them, VariantPhaser at the root. The
# metrics rooms: the common room (metrics algo base, table file,
# histograms) beside the other families, the read statistics with the
# artifact and variant-call metrics beside them, coverage, then the
# registrations at the folder's root.
# Duplicate marking writes its table through the common room. The somatic
# filter plug-ins stand on their interface and model and on the
# orientation and contamination models they read, beside the callers, never
# on them; the TNfilter algo stands on the plug-ins; the contamination
# assessment stands beside the model. The copy-number algos (CNV at the
# root, TNcnv in its room) stand beside each other on the matrix, target,
# panel and segment rooms.
# The recalibration stands on its mixture, ApplyVarCal on VarCal, and the
# vqsr root registers both with the evaluator. The variant model's feature
# rows stand beside its tree models, DNAModelApply on both, DNAModelTrain
# on DNAModelApply's model files, the vmodel root registers the two.
set(FAMILIES ${TRUNK}
  "algo/vmodel/gbdt algo/vmodel/features algo/vqsr/mixture algo/cnv/matrix algo/phaser/engine algo/phaser/thread"
  "algo/metrics/common algo/qcal algo/realign algo/rnasplit algo/primer algo/python algo/vqsr/varcal algo/vqsr/evaluator algo/vmodel/apply algo/cnv/targets algo/cnv/panel algo/cnv/segment algo/onco/orientation algo/onco/contamination/model algo/onco/contamination/assessment algo/phaser/region"
  "algo/metrics/reads algo/metrics/artifacts algo/metrics/vc algo/onco/filter algo/vqsr/apply algo/vmodel/train algo/cnv algo/cnv/tncnv algo/phaser"
  algo/onco/filter/plugins
  "algo/metrics/coverage algo/onco/tnfilter algo/vqsr algo/vmodel"
  algo/metrics
  algo/dedup
  driver)

set(STACKS CALLERS FAMILIES)

# Known faults, each "<file>:<included file>", kept only until the move that
# removes them; an entry that no longer matches an include fails the check,
# so the list only shrinks. None today.
set(EXCEPTIONS)

# Known .cpp files that do not include their own header first, and library
# DEPS ("<library>:<dependency>") that break the order, each kept only until
# the change that mends it; an entry that no longer matches a fault fails
# the check. None today.
set(FIRST_INCLUDE_EXCEPTIONS
)
set(DEPS_EXCEPTIONS)

if(NOT SOURCE_DIR OR NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR must name the variant/src folder (got '${SOURCE_DIR}')")
endif()

# folder -> layer number in each stack, and its group (the folders joined by "+").
foreach(stack IN LISTS STACKS)
  set(layer 0)
  foreach(entry IN LISTS ${stack})
    string(REPLACE " " ";" siblings "${entry}")
    foreach(group IN LISTS siblings)
      string(REPLACE "+" ";" folders "${group}")
      foreach(folder IN LISTS folders)
        set("layer_${stack}_${folder}" ${layer})
        set("group_of_${folder}" ${group})
        set("placed_${folder}" ON)
      endforeach()
    endforeach()
    math(EXPR layer "${layer} + 1")
  endforeach()
endforeach()

# Empty when `from` may include `to`, else the reason it may not.
function(layer_fault from to out)
  set(fault "")
  if(NOT DEFINED "placed_${to}")
    set(fault "names folder '${to}', which is not in the layer order")
  elseif(NOT group_of_${to} STREQUAL group_of_${from})
    set(fault "${from} and ${to} are in separate stacks")
    foreach(stack IN LISTS STACKS)
      if(DEFINED "layer_${stack}_${from}" AND DEFINED "layer_${stack}_${to}")
        if(layer_${stack}_${to} LESS layer_${stack}_${from})
          set(fault "")
          break()
        elseif(layer_${stack}_${to} EQUAL layer_${stack}_${from})
          set(fault "${from} and ${to} are siblings")
        else()
          set(fault "${from} is below ${to}")
        endif()
      endif()
    endforeach()
  endif()
  set(${out} "${fault}" PARENT_SCOPE)
endfunction()

# Every exception list, and the text that reports an entry no fault used.
set(EXCEPTION_LISTS EXCEPTIONS FIRST_INCLUDE_EXCEPTIONS DEPS_EXCEPTIONS)
set(EXCEPTIONS_unused_text "matches no include")
set(FIRST_INCLUDE_EXCEPTIONS_unused_text "names no .cpp that misses its own header")
set(DEPS_EXCEPTIONS_unused_text "matches no dependency fault")
foreach(exceptions IN LISTS EXCEPTION_LISTS)
  set(unused_${exceptions} ${${exceptions}})
endforeach()

# Sets `out` when `entry` is on the exception list `exceptions`, and takes
# it off that list's unused entries.
macro(known_fault exceptions entry out)
  list(FIND ${exceptions} "${entry}" ${out})
  if(${out} GREATER -1)
    list(REMOVE_ITEM unused_${exceptions} "${entry}")
    set(${out} ON)
  else()
    set(${out} OFF)
  endif()
endmacro()
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT files)
set(violations "")
foreach(file IN LISTS files)
  if(file MATCHES "^((.*)/([^/]*))\\.h$")
    set("header_${CMAKE_MATCH_1}" ON)
    list(APPEND "headers_in_${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
  endif()
endforeach()

# The headers a .cpp may include first: those of its folder whose stem is
# the .cpp's, or its start up to a capital letter or an underscore (the
# class's: VariantPhaser.h for VariantPhaserEngine.cpp; Reader.cpp never
# takes Read.h), or the .cpp's followed by such a part (Crc32FoldingInternal.h
# for Crc32Folding.cpp), longest prefix first. Empty when the folder holds
# none, and for registration files, which register several classes.
function(own_headers file out)
  set(found "")
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(stem "${file}" NAME_WE)
  if(stem MATCHES "Registrations$")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${stem}" length)
  set(cut ${length})
  while(cut GREATER 0)
    string(SUBSTRING "${stem}" 0 ${cut} prefix)
    set(next "")
    if(cut LESS length)
      string(SUBSTRING "${stem}" ${cut} 1 next)
    endif()
    if((next STREQUAL "" OR next MATCHES "[A-Z_]") AND DEFINED "header_${folder}/${prefix}")
      list(APPEND found "${folder}/${prefix}.h")
    endif()
    math(EXPR cut "${cut} - 1")
  endwhile()
  foreach(header IN LISTS headers_in_${folder})
    if(header MATCHES "^${stem}[A-Z_]")
      list(APPEND found "${folder}/${header}.h")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  if(folder STREQUAL "")
    string(APPEND violations "${file}: outside every folder\n")
    continue()
  endif()
  if(NOT DEFINED "placed_${folder}")
    string(APPEND violations "${file}: folder '${folder}' is not in the layer order\n")
    continue()
  endif()
  # Only lines that look like a quoted include are read; the file is split
  # into lines (characters that CMake lists treat specially blanked first)
  # only when one of them breaks the order, to name its line.
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  if(file MATCHES "\\.cpp$")
    own_headers("${file}" own)
    if(own)
      set(first "")
      if(includes)
        list(GET includes 0 first)
      endif()
      if(first MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
        set(first "${CMAKE_MATCH_1}")
      endif()
      list(FIND own "${first}" is_own)
      list(GET own 0 own)
      if(is_own EQUAL -1)
        known_fault(FIRST_INCLUDE_EXCEPTIONS "${file}" known)
        if(NOT known)
          string(APPEND violations "${file}: does not include its own header \"${own}\" first\n")
        endif()
      endif()
    endif()
  endif()
  set(faults "")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    if(target STREQUAL "")
      continue()
    endif()
    get_filename_component(to "${target}" DIRECTORY)
    if(to STREQUAL "")
      list(APPEND faults "${target}|names no folder")
      continue()
    endif()
    layer_fault("${folder}" "${to}" fault)
    if(fault)
      known_fault(EXCEPTIONS "${file}:${target}" known)
      if(NOT known)
        list(APPEND faults "${target}|${fault}")
      endif()
    endif()
  endforeach()
  if(NOT faults)
    continue()
  endif()
  file(READ "${SOURCE_DIR}/${file}" text)
  string(REGEX REPLACE "[][;\\]" " " text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\"")
      continue()
    endif()
    set(target ${CMAKE_MATCH_1})
    foreach(fault IN LISTS faults)
      if(fault MATCHES "^([^|]*)\\|(.*)$" AND CMAKE_MATCH_1 STREQUAL target)
        string(APPEND violations "${file}:${number}: #include \"${target}\" (${CMAKE_MATCH_2})\n")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

# Library DEPS. Each library of a CMakeLists.txt under SOURCE_DIR stands in
# the folders of its sources (the CMakeLists.txt's folder for sources
# named through variables); a dependency on another of these libraries is
# sound when each folder of the dependency is one of the library's own or
# one that some folder of the library may include. Other names (system and
# imported libraries) are not ours to place.
file(GLOB_RECURSE cmake_files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/CMakeLists.txt")
list(SORT cmake_files)
set(libraries "")
foreach(cmake_file IN LISTS cmake_files)
  get_filename_component(folder "${cmake_file}" DIRECTORY)
  file(STRINGS "${SOURCE_DIR}/${cmake_file}" lines)
  set(text "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(APPEND text " ${line}")
  endforeach()
  string(REGEX MATCHALL "variant_add_(library|registrations)[ \t]*\\([^)]*\\)" calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^[^(]*\\(|\\)$" "" call "${call}")
    string(STRIP "${call}" call)
    string(REGEX REPLACE "[ \t]+" ";" words "${call}")
    list(POP_FRONT words name)
    set(section "")
    set(where "")
    set(deps "")
    foreach(word IN LISTS words)
      if(word MATCHES "^(SOURCES|DEPS|UNITY|TEST_ONLY)$")
        set(section ${word})
      elseif(section STREQUAL "SOURCES" AND NOT word MATCHES "^\\$")
        get_filename_component(sub "${word}" DIRECTORY)
        if(sub STREQUAL "")
          list(APPEND where "${folder}")
        else()
          list(APPEND where "${folder}/${sub}")
        endif()
      elseif(section STREQUAL "DEPS")
        list(APPEND deps "${word}")
      endif()
    endforeach()
    if(NOT where)
      set(where "${folder}")
    endif()
    list(REMOVE_DUPLICATES where)
    list(APPEND libraries ${name})
    set("folders_of_${name}" ${where})
    set("deps_of_${name}" ${deps})
    set("file_of_${name}" "${cmake_file}")
  endforeach()
endforeach()
foreach(library IN LISTS libraries)
  foreach(dependency IN LISTS deps_of_${library})
    if(NOT DEFINED "folders_of_${dependency}")
      continue()
    endif()
    set(fault "")
    foreach(to IN LISTS folders_of_${dependency})
      set(reached OFF)
      set(reason "")
      foreach(from IN LISTS folders_of_${library})
        if(from STREQUAL to)
          set(reached ON)
          break()
        endif()
        if(NOT DEFINED "placed_${from}")
          continue()
        endif()
        layer_fault("${from}" "${to}" why)
        if(NOT why)
          set(reached ON)
          break()
        endif()
        if(NOT reason)
          set(reason "${why}")
        endif()
      endforeach()
      if(NOT reached)
        set(fault "${reason}")
        break()
      endif()
    endforeach()
    if(fault)
      known_fault(DEPS_EXCEPTIONS "${library}:${dependency}" known)
      if(NOT known)
        string(APPEND violations "${file_of_${library}}: ${library} DEPS ${dependency} (${fault})\n")
      endif()
    endif()
  endforeach()
endforeach()
foreach(exceptions IN LISTS EXCEPTION_LISTS)
  foreach(entry IN LISTS unused_${exceptions})
    string(APPEND violations "exception '${entry}' ${${exceptions}_unused_text}: remove it\n")
  endforeach()
endforeach()

if(violations)
  message(NOTICE "variant/src layering is broken:\n${violations}")
  message(FATAL_ERROR "layering check failed")
endif()
