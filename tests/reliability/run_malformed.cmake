# Writes the malformed-ILBM corpus, imports it with metahost and checks every
# file's outcome. The ILBM importer is named, so that detection (which calls an
# empty file something else) does not decide which importer runs.
# cmake -DGENERATOR=exe -DMETAHOST=exe -DWORK=dir -P run_malformed.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${GENERATOR} write ${WORK}/corpus RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the corpus generator failed")
endif()
execute_process(
  COMMAND ${METAHOST} import --json --quiet --importer ilbm_extractor -o ${WORK}/results.jsonl ${WORK}/corpus
  RESULT_VARIABLE rc ERROR_VARIABLE err)
# Files that end in the read error make the run exit 1; anything else is wrong.
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "metahost exited with ${rc}, expected 1\n${err}")
endif()
execute_process(COMMAND ${GENERATOR} check ${WORK}/results.jsonl RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "outcomes differ from the expected ones")
endif()
