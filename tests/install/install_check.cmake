# Installs the build tree under a fresh prefix and checks what a host gets:
#  - the installed library: versioned file name and soname, no RUNPATH, no
#    debug information, and an exported symbol
#    set of the library's interface only (no protobuf code, no standard
#    library template code, no stand-in beyond the services marked for hosts);
#  - no installed binary (library, program) holds the source or build tree's
#    path;
#  - every installed header compiles on its own;
#  - a tiny host (host/) configured with find_package(velmar) and one built
#    with pkg-config alone both build and run with VELMAR_HOME unset: each
#    checks the version call against the headers' macros, that the library
#    found the bundled installation by itself, makes a sample's bitstream,
#    and calls a member of every exported class and record (one row each),
#    so a class hidden again fails the host's link or run;
#  - the installed program finds its library and the bundled installation,
#    and says what is missing when the installation lacks its velmar.ini.
# -DSOURCE_DIR=<source tree> -DBUILD_DIR=<build tree> -DWORK=<scratch folder> -DHOST_SOURCE=<host project> -DGENERATOR=<generator>
# -DCXX=<compiler> -DPKG_CONFIG=<pkg-config> -DREADELF=<readelf> -DNM=<nm>
# -DVERSION=<project version> -DSOVERSION=<soname version>
# -DHOST_CXX_FLAGS=<compile flags> -DHOST_LINK_FLAGS=<link flags> (the build's own, for sanitizer builds)
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
separate_arguments(host_cxx_flags UNIX_COMMAND "${HOST_CXX_FLAGS}")
separate_arguments(host_link_flags UNIX_COMMAND "${HOST_LINK_FLAGS}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${what} failed (${code}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
set(library "${prefix}/lib/libvelmar.so.${VERSION}")
foreach(path lib/libvelmar.so lib/libvelmar.so.${SOVERSION} lib/libvelmar.so.${VERSION}
             include/velmar/api/velmar_mgr.h include/velmar/velmar_version.h include/velmar/suite/wux_msg.h
             bin/velmar share/velmar/velmar.ini share/velmar/samples/bk4.sof lib/cmake/velmar/velmarConfig.cmake
             lib/cmake/velmar/velmarConfigVersion.cmake lib/cmake/velmar/velmarTargets.cmake lib/pkgconfig/velmar.pc)
  if(NOT EXISTS "${prefix}/${path}")
    message(FATAL_ERROR "${path} is not installed")
  endif()
endforeach()

# ---- the installed library -------------------------------------------------
run("readelf -d" ${READELF} -d "${library}")
if(NOT run_output MATCHES "Library soname: \\[libvelmar\\.so\\.${SOVERSION}\\]")
  message(FATAL_ERROR "installed library: soname is not libvelmar.so.${SOVERSION}:\n${run_output}")
endif()
if(run_output MATCHES "R(UN)?PATH")
  message(FATAL_ERROR "installed library: carries a search path:\n${run_output}")
endif()
foreach(binary "${library}" "${prefix}/bin/velmar")
  run("readelf -S" ${READELF} -S -W "${binary}")
  if(run_output MATCHES "\\.debug_|\\.symtab")
    message(FATAL_ERROR "${binary}: not stripped (debug information or a symbol table left)")
  endif()
endforeach()
# No installed binary names a folder of the machine that built it: it finds
# its bundled installation beside itself.
foreach(binary "${library}" "${prefix}/bin/velmar")
  foreach(tree "${SOURCE_DIR}" "${BUILD_DIR}")
    string(REGEX REPLACE "([][.+*?^$()|\\])" "\\\\\\1" tree_pattern "${tree}")
    file(STRINGS "${binary}" tree_paths REGEX "${tree_pattern}")
    if(tree_paths)
      message(FATAL_ERROR "${binary}: paths into ${tree}: ${tree_paths}")
    endif()
  endforeach()
endforeach()

# The exported symbols: the library's own (VELMAR_*, velmar*), the two stream
# classes of velmar_common.h, the zero-filling allocation and word helpers of
# velmar.h, the maps of velmar_tables.h, and the suite's services marked for hosts (settings, folders,
# files, messages, internal errors, a few text helpers). No protobuf code: a
# design image's option records may appear only among the parameters of a
# member (of the device and expansion classes), never as the symbol itself.
run("nm -D" ${NM} -D -C --defined-only "${library}")
string(REPLACE "\n" ";" exported "${run_output}")
set(leaks "")
set(count 0)
foreach(line IN LISTS exported)
  if(NOT line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  # A sanitizer build adds its own records of every global (__odr_asan.*).
  if(name MATCHES "^__(odr_asan|asan|ubsan|sanitizer)")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  string(REGEX REPLACE "^(typeinfo name for|typeinfo for|vtable for|VTT for|guard variable for) " "" name "${name}")
  string(REGEX REPLACE "\\(.*$" "" qualified_name "${name}")
  if(qualified_name MATCHES "google|protobuf|PB::"
     OR NOT name MATCHES "^(VELMAR_|velmar::|velmar_|std::vantor_|ZUL_COMMON::|ZUL_COMMON_MSG::|FIO_|MSG_INTERNAL_ERROR|cfg_|gen_|fio_|(get|put)_q?d?word\\(|v?assertion|operator (new|delete)|(enum_category_table|debug_region_labels)\\[abi:cxx11\\]$)")
    string(APPEND leaks "\n  ${line}")
  endif()
endforeach()
if(count LESS 100 OR leaks)
  message(FATAL_ERROR "installed library exports ${count} symbols, these outside its interface:${leaks}")
endif()

# ---- the installed headers -------------------------------------------------
file(GLOB_RECURSE headers RELATIVE "${prefix}/include" "${prefix}/include/*.h")
foreach(header ${headers})
  run("installed header ${header} on its own" ${CXX} ${host_cxx_flags} -std=c++20 -fsyntax-only
      -I "${prefix}/include" -I "${prefix}/include/velmar/suite" -x c++ "${prefix}/include/${header}")
endforeach()

# ---- a host with find_package(velmar) --------------------------------------
run("host configure" ${CMAKE_COMMAND} -S "${HOST_SOURCE}" -B "${WORK}/host" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=${HOST_CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${HOST_LINK_FLAGS}")
run("host build" ${CMAKE_COMMAND} --build "${WORK}/host")
run("host run" ${CMAKE_COMMAND} -E env --unset=VELMAR_HOME "${WORK}/host/velmar_host")
if(NOT run_output MATCHES "host: bk4 of braskel, velmar ${VERSION}")
  message(FATAL_ERROR "unexpected host output: ${run_output}")
endif()

# ---- the same host with pkg-config -----------------------------------------
set(pc_env ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig")
run("pkg-config --modversion" ${pc_env} ${PKG_CONFIG} --modversion velmar)
string(STRIP "${run_output}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "velmar.pc gives version ${pc_version}, not ${VERSION}")
endif()
run("pkg-config --cflags --libs" ${pc_env} ${PKG_CONFIG} --cflags --libs velmar)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run("pkg-config velmar_datadir" ${pc_env} ${PKG_CONFIG} --variable=velmar_datadir velmar)
string(STRIP "${run_output}" pc_datadir)
run("pkg-config velmar libdir" ${pc_env} ${PKG_CONFIG} --variable=libdir velmar)
string(STRIP "${run_output}" pc_libdir)
run("pkg-config host build" ${CXX} ${host_cxx_flags} -std=c++20 "-DVELMAR_DATA_DIR=\"${pc_datadir}\""
    "${HOST_SOURCE}/main.cpp" ${pc_flags} ${host_link_flags} "-Wl,-rpath,${pc_libdir}" -o "${WORK}/velmar_host_pc")
run("pkg-config host run" ${CMAKE_COMMAND} -E env --unset=VELMAR_HOME "${WORK}/velmar_host_pc")
if(NOT run_output MATCHES "host: bk4 of braskel, velmar ${VERSION}")
  message(FATAL_ERROR "unexpected output of the pkg-config host: ${run_output}")
endif()

# ---- the installed program -------------------------------------------------
# It finds its library and the bundled installation by itself.
set(no_home ${CMAKE_COMMAND} -E env --unset=VELMAR_HOME)
execute_process(COMMAND ${no_home} "${prefix}/bin/velmar" create "${prefix}/share/velmar/samples/missing.sof"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 2 OR NOT err MATCHES "does not exist")
  message(FATAL_ERROR "installed program: ${code}\n${out}\n${err}")
endif()
run("installed program" ${no_home} "${prefix}/bin/velmar" --version)
execute_process(COMMAND ${no_home} "${prefix}/bin/velmar" -q create "${prefix}/share/velmar/samples/bk4.sof"
                        -o "${WORK}/bk4.rbf"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT EXISTS "${WORK}/bk4.rbf")
  message(FATAL_ERROR "installed program on the bundled installation: ${code}\n${out}\n${err}")
endif()
run("installed program check" ${no_home} "${prefix}/bin/velmar" check "${WORK}/bk4.rbf")
# Without the installation's velmar.ini nothing names a root: a usage error
# naming the folder it looked in, before any work, not a run on a half
# installation.
file(RENAME "${prefix}/share/velmar/velmar.ini" "${WORK}/velmar.ini")
execute_process(COMMAND ${no_home} "${prefix}/bin/velmar" -q create "${prefix}/share/velmar/samples/bk4.sof"
                        -o "${WORK}/none.rbf"
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(RENAME "${WORK}/velmar.ini" "${prefix}/share/velmar/velmar.ini")
string(REGEX REPLACE "([][.+*?^$()|\\])" "\\\\\\1" data_pattern "${prefix}/share/velmar")
if(NOT code EQUAL 2 OR NOT err MATCHES "No installation root: VELMAR_HOME is not set and ${data_pattern} holds no velmar.ini"
   OR EXISTS "${WORK}/none.rbf")
  message(FATAL_ERROR "installed program without its installation: ${code}\n${out}\n${err}")
endif()
