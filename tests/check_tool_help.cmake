# cmake -DTOOL=PROGRAM -DSCRATCH=DIR -P check_tool_help.cmake
# PROGRAM --help prints its usage on standard output, exits 0, and makes
# nothing (no file or directory named --help in the current directory).
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${TOOL} --help WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^usage: ")
  message(FATAL_ERROR "${TOOL} --help: exit status ${rc}, output: ${out}")
endif()
if(EXISTS ${SCRATCH}/--help)
  message(FATAL_ERROR "${TOOL} --help made ${SCRATCH}/--help")
endif()
file(REMOVE_RECURSE ${SCRATCH})
