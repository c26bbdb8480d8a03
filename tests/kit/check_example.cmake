# Installs the build into a fresh prefix, builds the example importer against
# it with find_package(MetadataImporter), checks that a second configure
# rewrites no generated file (so nothing re-links), that the pkg-config file
# names what exists, and imports Netpbm pictures with the installed metahost.
# cmake -DBUILD_DIR=dir -DWORK=dir -DEXAMPLE=dir -DCXX=compiler -DBINDIR=bin -DLIBDIR=lib -P check_example.cmake
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
function(expect_in text needle what)
  string(FIND "${text}" "${needle}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${what}: no \"${needle}\" in\n${text}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
set(build ${WORK}/build)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(configure ${CMAKE_COMMAND} -S ${EXAMPLE} -B ${build} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX})
run("configure of the example" ${configure})
run("build of the example" ${CMAKE_COMMAND} --build ${build})
set(manifest ${build}/plugins/netpbm_importer.importer.json)
if(NOT EXISTS ${build}/plugins/netpbm_importer.so OR NOT EXISTS ${manifest})
  message(FATAL_ERROR "the example built no module and manifest in ${build}/plugins")
endif()

# Generated files keep their old time across a configure that changes nothing.
set(generated ${manifest} ${build}/netpbm_importer.exports.map ${build}/netpbm_importer.exports.txt)
run("touch" touch -d @1000000000 ${generated})
run("second configure" ${configure})
foreach(f IN LISTS generated)
  file(TIMESTAMP ${f} when "%s" UTC)
  if(NOT when EQUAL 1000000000)
    message(FATAL_ERROR "a configure that changed nothing rewrote ${f}")
  endif()
endforeach()
run("second build" ${CMAKE_COMMAND} --build ${build})
string(FIND "${out}" "Linking" relinked)
if(NOT relinked EQUAL -1)
  message(FATAL_ERROR "a configure that changed nothing re-linked the importer:\n${out}")
endif()

# The pkg-config file names the headers, the frame and the library.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" pkg-config --variable=includedir metadata-importer)
string(STRIP "${out}" includedir)
run("pkg-config" pkg-config --variable=frame_source metadata-importer)
string(STRIP "${out}" frame_source)
run("pkg-config" pkg-config --variable=libdir metadata-importer)
string(STRIP "${out}" libdir)
foreach(f ${includedir}/importer_frame.h ${includedir}/host/host_services.h ${frame_source} ${libdir}/libhost_services.so)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "pkg-config names ${f}, which the install does not hold")
  endif()
endforeach()

# Netpbm pictures: raw and plain, a comment inside the header, and one whose
# header is cut before its height. They are also the samples of its check.
set(files ${WORK}/files)
file(MAKE_DIRECTORY ${files})
file(WRITE ${files}/raw.ppm "P6\n# made by the kit's test\n3 2\n255\n012345678901234567")
file(WRITE ${files}/plain.pgm "P2 17 5 15\n")
file(WRITE ${files}/cut.pbm "P4\n12")
set(ENV{METAHOST_PLUGIN_PATH} ${build}/plugins)
execute_process(COMMAND ${prefix}/${BINDIR}/metahost import --json --quiet ${files}
                RESULT_VARIABLE rc OUTPUT_VARIABLE lines ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "metahost import with the example failed (${rc}):\n${lines}\n${err}")
endif()
expect_in("${lines}" "\"importer\":\"netpbm_importer\",\"status\":\"imported\",\"error\":null,\"attributes\":{\"pixel_width\":3,\"pixel_height\":2}}" "raw.ppm")
expect_in("${lines}" "\"importer\":\"netpbm_importer\",\"status\":\"imported\",\"error\":null,\"attributes\":{\"pixel_width\":17,\"pixel_height\":5}}" "plain.pgm")
expect_in("${lines}" "\"importer\":\"netpbm_importer\",\"status\":\"declined\"" "cut.pbm")
# The example passes the host's conformance checks, its pictures as samples.
execute_process(COMMAND ${prefix}/${BINDIR}/metahost check --samples ${files} --mutate-for 0.5 netpbm_importer
                RESULT_VARIABLE rc OUTPUT_VARIABLE checked ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "metahost check fails the example (${rc}):\n${checked}\n${err}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "the example importer builds out of tree and imports")
