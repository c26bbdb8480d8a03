# importers_fuzz_target(name SOURCES files... CORPUS dirs... [IMPORTER name]
#                       [DEFINITIONS defs...])
#
# A fuzz target. By default it is built with fuzz/replay_main.cpp and CTest
# runs it once over its seeds; with IMPORTERS_LIBFUZZER=ON (clang; the fuzz
# preset adds ASan and UBSan) it links libFuzzer instead, explores from the
# same seeds, and CTest has libFuzzer run them once (-runs=0). CORPUS folders
# are relative to the calling folder; the first is the target's own.
# IMPORTER compiles the frame in, made for that importer's factory identifier,
# so that the target imports through the importer's own table.
#
# The code under test is compiled into each target, not linked from the
# libraries, so that a libFuzzer build instruments it for coverage.
set(IMPORTERS_FUZZ_DIR ${PROJECT_SOURCE_DIR}/fuzz)

function(importers_fuzz_target name)
  cmake_parse_arguments(F "" "IMPORTER" "SOURCES;CORPUS;DEFINITIONS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${IMPORTERS_FUZZ_DIR}
                                             ${PROJECT_SOURCE_DIR}/tests ${IMPORTERS_FRAME_INCLUDE_DIR})
  target_compile_definitions(${name} PRIVATE ${F_DEFINITIONS})
  if(F_IMPORTER)
    get_target_property(factory_id ${F_IMPORTER} IMPORTER_FACTORY_ID)
    target_sources(${name} PRIVATE ${IMPORTERS_FRAME_SOURCE})
    target_compile_definitions(${name} PRIVATE PLUGIN_FACTORY_ID="${factory_id}")
  endif()
  target_link_libraries(${name} PRIVATE host_services)
  importers_warnings(${name})
  if(IMPORTERS_LIBFUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(replay_args -runs=0)
  else()
    target_sources(${name} PRIVATE ${IMPORTERS_FUZZ_DIR}/replay_main.cpp)
    set(replay_args)
  endif()
  set(corpus_dirs)
  foreach(dir IN LISTS F_CORPUS)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND corpus_dirs ${dir})
  endforeach()
  add_test(NAME fuzz.${name} COMMAND ${name} ${replay_args} ${corpus_dirs})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz)
  # The replay main answers --help (where the test helper is defined by then).
  if(NOT IMPORTERS_LIBFUZZER AND COMMAND tool_help_test)
    tool_help_test(${name})
  endif()
endfunction()
