# IMPORTERS_OBJECT_CACHE=DIR compiles through ccache, with its cache in DIR.
# The release build and the Debian package's build share one such folder, so
# that an object both compile the same way is compiled once: the package's
# build then compiles little more than what the install prefix changes.
#
# Paths under the source tree are hashed relative to it and the build folder
# is left out of the hash, so two build trees beside each other share their
# objects; the debug information then names the folder of the build that
# compiled an object first, beside the same sources.
set(IMPORTERS_OBJECT_CACHE "" CACHE PATH "Compile through ccache with its cache in this folder (empty: off)")
if(IMPORTERS_OBJECT_CACHE)
  find_program(IMPORTERS_CCACHE ccache)
  if(IMPORTERS_CCACHE)
    set(launcher ${CMAKE_COMMAND} -E env CCACHE_DIR=${IMPORTERS_OBJECT_CACHE} CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
                 CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 ${IMPORTERS_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  else()
    message(STATUS "Objects compiled without a cache: ccache is not installed (./setup --tests installs it)")
  endif()
endif()
