# Installs the build tree under a fresh prefix, then configures, builds and
# runs a tiny host against it with find_package(velmar), and runs the
# installed program.
# -DBUILD_DIR=<build tree> -DWORK=<scratch folder> -DHOST_SOURCE=<host project> -DGENERATOR=<generator>
# -DHOST_CXX_FLAGS=<compile flags> -DHOST_LINK_FLAGS=<link flags> (the build's own, for sanitizer builds)
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} failed (${code}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(path lib/libvelmar.so include/velmar/api/velmar_mgr.h include/velmar/suite/wux_msg.h bin/velmar share/velmar/velmar.ini
             share/velmar/samples/bk4.sof lib/cmake/velmar/velmarConfig.cmake)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "${path} is not installed")
  endif()
endforeach()

run("host configure" ${CMAKE_COMMAND} -S "${HOST_SOURCE}" -B "${WORK}/host" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=${HOST_CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${HOST_LINK_FLAGS}")
run("host build" ${CMAKE_COMMAND} --build "${WORK}/host")
run("host run" "${WORK}/host/velmar_host")
if(NOT run_output MATCHES "host: bk4 of braskel")
  message(FATAL_ERROR "unexpected host output: ${run_output}")
endif()

# The installed program finds its library and its installation root by itself.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VELMAR_HOME "${prefix}/bin/velmar" create
                        "${prefix}/share/velmar/samples/missing.sof"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 2 OR NOT err MATCHES "does not exist")
  message(FATAL_ERROR "installed program: ${code}\n${out}\n${err}")
endif()
run("installed program" ${CMAKE_COMMAND} -E env --unset=VELMAR_HOME "${prefix}/bin/velmar" --version)
