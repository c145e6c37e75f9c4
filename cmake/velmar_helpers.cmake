# Small helpers shared by the CMake files of the tree, and the link settings
# every program of it shares.
include(CheckLinkerFlag)

# Most of a build's link time goes into copying the debug information of the
# static library into each test program; lld does that several times faster
# than the default linker. Used where the compiler accepts it (install-deps
# installs it), so a machine without it still builds.
if(VELMAR_USE_LLD)
  check_linker_flag(CXX "-fuse-ld=lld" VELMAR_HAVE_LLD)
  if(VELMAR_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Test programs (the suites, the corpus replays) are linked at a fixed
# address. In the sanitizer build a position-independent program carries
# millions of relative relocations (the checks' source-location records),
# which the loader applies at every start: half the time of listing a suite's
# tests and most of a short test's. The program and the library stay
# position-independent.
check_linker_flag(CXX "-no-pie" VELMAR_HAVE_NO_PIE)
if(VELMAR_HAVE_NO_PIE)
  set(VELMAR_TEST_LINK_OPTIONS -no-pie)
else()
  set(VELMAR_TEST_LINK_OPTIONS)
endif()

# velmar_hidden_symbols(<targets>...)
# Code that goes into the shared module (the roles, the stand-ins and their
# generated protobuf code) is compiled with hidden symbols: a host sees only
# what is marked VELMAR_EXPORT (the library) or WUX_EXPORT (the stand-ins),
# and the module's version script (zul/velmar/velmar.map) keeps the template
# code of the standard and protobuf libraries inside it too.
function(velmar_hidden_symbols)
  set_target_properties(${ARGN} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# velmar_strip_installed(<target> <destination>)
# Strips the installed file of a target (installed to <destination> by an
# install(TARGETS) before this call): an installed binary carries neither
# debug information nor the build's paths in it; the build tree's file keeps
# them for debugging.
function(velmar_strip_installed target destination)
  if(NOT CMAKE_STRIP)
    message(WARNING "no strip program found: the installed ${target} keeps its debug information")
    return()
  endif()
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
    RESULT_VARIABLE _code)
  if(NOT _code EQUAL 0)
    message(FATAL_ERROR \"stripping the installed $<TARGET_FILE_NAME:${target}> failed (\${_code})\")
  endif()")
endfunction()

# velmar_platform_library(<name> [DEPS <targets>...])
# A static stand-in library built from every source in the calling folder.
function(velmar_platform_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELMAR_WARNINGS})
  target_link_libraries(${name} PUBLIC wux_export)
  velmar_hidden_symbols(${name})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VELMAR_PLATFORM_LIBS ${name})
endfunction()

# velmar_test(<name> <source folder> LIBS <targets>...)
# One GoogleTest executable per source folder; tests are discovered when ctest
# runs (once per build of the program). Listing starts the whole program, which
# under the sanitizers on a loaded machine takes seconds, so discovery and each
# test get the bounds set at the top level rather than ctest's defaults.
function(velmar_test name folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_compile_options(${name} PRIVATE ${VELMAR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} velmar_test_support GTest::gtest GTest::gtest_main)
  target_link_options(${name} PRIVATE ${VELMAR_TEST_LINK_OPTIONS})
  # Tests that compare generated files with their sources find the tree here
  # (__FILE__ is relative when ccache compiles under a base folder).
  target_compile_definitions(${name} PRIVATE VELMAR_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${VELMAR_TEST_DISCOVERY_TIMEOUT}
    PROPERTIES ENVIRONMENT "VELMAR_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp" TIMEOUT ${VELMAR_TEST_TIMEOUT})
endfunction()

# velmar_proto_library(<name> PROTOS <files>...)
# A static library of the C++ code that protoc makes of the .proto files.
# Generated code is compiled without our warning flags, and its headers are
# included as system headers.
function(velmar_proto_library name)
  cmake_parse_arguments(ARG "" "" "PROTOS" ${ARGN})
  add_library(${name} STATIC ${ARG_PROTOS})
  protobuf_generate(TARGET ${name} LANGUAGE cpp
    IMPORT_DIRS ${CMAKE_CURRENT_SOURCE_DIR}
    PROTOC_OUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  target_include_directories(${name} SYSTEM PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf)
  velmar_hidden_symbols(${name})
endfunction()
