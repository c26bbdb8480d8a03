# Resolves IMPORTERS_BUILD_TESTS and IMPORTERS_BUILD_BENCH when they are AUTO:
# ON when the library they need is installed, OFF (with a note) otherwise.
# The cached AUTO stays, so installing the library later turns them on.
function(importers_resolve_auto var package what)
  if(NOT ${var} STREQUAL "AUTO")
    return()
  endif()
  find_package(${package} QUIET)
  if(${package}_FOUND)
    set(${var} ON PARENT_SCOPE)
  else()
    message(STATUS "${what} not built: ${package} is not installed (./setup --tests installs it)")
    set(${var} OFF PARENT_SCOPE)
  endif()
endfunction()

if(IMPORTERS_GTEST_SOURCE AND IMPORTERS_BUILD_TESTS STREQUAL "AUTO")
  set(IMPORTERS_BUILD_TESTS ON)
endif()
importers_resolve_auto(IMPORTERS_BUILD_TESTS GTest "Tests")
importers_resolve_auto(IMPORTERS_BUILD_BENCH benchmark "Benchmarks")
