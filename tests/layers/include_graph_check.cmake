# The include graph of the library's role folders runs downward only.
#
# cmake -DSOURCE_ROOT=<work tree> -P include_graph_check.cmake
#
# Reads every quoted #include of zul/velmar/<role>/ and fails on
#  - an include of a library header written without its role, or with the
#    wrong one (the form is "velmar/<role>/<name>"; the same holds in tests/,
#    bench/, fuzz/ and tools/);
#  - a folder-level edge that runs upward in the layer order below, or between
#    two roles of one line, other than the known edges listed below;
#  - a role folder that the layer order does not name;
#  - a listed known edge that no longer exists, or a narrow interface below
#    that is gone (so the lists cannot go stale).
# The build enforces the same order through the role targets
# (zul/velmar/CMakeLists.txt); this check also sees includes that compile only
# by accident (a bare name found beside the including file).
cmake_minimum_required(VERSION 3.25)

# Layers, lowest first; the roles of one entry may not include each other.
set(layers core description device "bitstream image" crypto signing analysis assembler api)

# The suite's shared headers of h/, included by their bare names, belong to the
# role that implements them.
set(shared_headers
    "zul_common_xml_fbgen_assembler_auto_export.h=description"
    "zul_voq_struct_auto_export.h=image")

# Known upward edges: "<file>|<include>|<reason>". There are none; an edge
# that must stay for a while is listed here with the reason and the way it
# goes. KNOWN_UPWARD (-D, a list of such entries) adds to the list, so that
# the check's own test can see a stale entry refused.
set(known_upward ${KNOWN_UPWARD})

# The calls the design needs upward, each through one narrow interface in the
# lower role (no include goes up for them): "<header>|<edge>|<how it is filled>".
set(narrow_interfaces
    "crypto/velmar_bitstream_readback.h|crypto -> analysis|the encryption engine reads a bitstream back through the analyser's memory entry point, registered by analysis/velmar_bitstream_analyzer.cpp"
    "analysis/velmar_compact_cert_keychain.h|analysis -> api|the analyser's compact-certificate key-chain check through VELMAR_MGR::verify_compact_cert_keychain, registered by api/velmar_mgr_ccert.cpp"
    "device/velmar_die_info_source.h|device -> image|the device layer's die information from a design image, implemented by VELMAR_SOF_READER")

if(NOT SOURCE_ROOT)
  message(FATAL_ERROR "include_graph_check: give -DSOURCE_ROOT=<work tree>")
endif()
set(library ${SOURCE_ROOT}/zul/velmar)
set(errors "")

# The order as text for messages: "core < description < ... < bitstream, image < ...".
set(layers_text "")
foreach(entry ${layers})
  string(REPLACE " " ", " entry "${entry}")
  list(APPEND layers_text "${entry}")
endforeach()
string(REPLACE ";" " < " layers_text "${layers_text}")

# Rank of each role.
set(rank 0)
set(roles "")
foreach(entry ${layers})
  string(REPLACE " " ";" entry_roles "${entry}")
  foreach(role ${entry_roles})
    set(rank_${role} ${rank})
    list(APPEND roles ${role})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

# Where each library header lives.
file(GLOB role_dirs LIST_DIRECTORIES true RELATIVE ${library} ${library}/*)
foreach(role ${role_dirs})
  if(NOT IS_DIRECTORY ${library}/${role})
    continue()
  endif()
  if(NOT DEFINED rank_${role})
    string(APPEND errors "\n  zul/velmar/${role}/ is a role folder that the layer order does not name")
    continue()
  endif()
  file(GLOB headers RELATIVE ${library}/${role} ${library}/${role}/*.h ${library}/${role}/*.inc)
  foreach(header ${headers})
    if(DEFINED home_${header})
      string(APPEND errors "\n  ${header} is in both ${home_${header}}/ and ${role}/")
    endif()
    set(home_${header} ${role})
  endforeach()
endforeach()
foreach(pair ${shared_headers})
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 header)
  list(GET pair 1 role)
  set(shared_${header} ${role})
endforeach()
foreach(entry ${known_upward})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 file)
  list(GET entry 1 include)
  set(known_${file}|${include} 1)
endforeach()

# The quoted includes of a file, one "<line number>|<target>" each.
function(read_includes path out)
  file(STRINGS ${path} lines)
  set(found "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      list(APPEND found "${number}|${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Checks the form of an include of a library header; sets <role_out> to the
# header's role, or to "" for a header that is not the library's.
macro(check_form where target role_out)
  get_filename_component(_name "${target}" NAME)
  set(${role_out} "")
  if(DEFINED home_${_name})
    set(${role_out} ${home_${_name}})
    if(NOT "${target}" STREQUAL "velmar/${home_${_name}}/${_name}")
      string(APPEND errors "\n  ${where} includes \"${target}\": write it with its role, \"velmar/${home_${_name}}/${_name}\"")
    endif()
  elseif(DEFINED shared_${_name})
    set(${role_out} ${shared_${_name}})
  endif()
endmacro()

set(used_known "")
foreach(role ${roles})
  file(GLOB files RELATIVE ${library} ${library}/${role}/*.h ${library}/${role}/*.inc ${library}/${role}/*.cpp)
  foreach(file ${files})
    read_includes(${library}/${file} includes)
    foreach(include ${includes})
      string(REPLACE "|" ";" include "${include}")
      list(GET include 0 line)
      list(GET include 1 target)
      check_form("zul/velmar/${file}:${line}" "${target}" to)
      if(to STREQUAL "" OR to STREQUAL role)
        continue()
      endif()
      if(rank_${to} LESS rank_${role})
        continue()
      endif()
      if(DEFINED known_${file}|${target})
        list(APPEND used_known "${file}|${target}")
        continue()
      endif()
      string(APPEND errors "\n  zul/velmar/${file}:${line} includes \"${target}\": ${role} -> ${to} runs upward "
                           "(layers: ${layers_text}); call up through one narrow interface in ${role}/, or list the "
                           "edge in tests/layers/include_graph_check.cmake with its reason")
    endforeach()
  endforeach()
endforeach()

# Library headers are written with their role outside the library too.
foreach(folder tests bench fuzz tools)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_ROOT} ${SOURCE_ROOT}/${folder}/*.h ${SOURCE_ROOT}/${folder}/*.cpp)
  foreach(file ${files})
    read_includes(${SOURCE_ROOT}/${file} includes)
    foreach(include ${includes})
      string(REPLACE "|" ";" include "${include}")
      list(GET include 0 line)
      list(GET include 1 target)
      check_form("${file}:${line}" "${target}" to)
    endforeach()
  endforeach()
endforeach()

foreach(entry ${known_upward})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 file)
  list(GET entry 1 include)
  if(NOT "${file}|${include}" IN_LIST used_known)
    string(APPEND errors "\n  the known edge zul/velmar/${file} -> \"${include}\" is gone: remove its entry")
  endif()
endforeach()
foreach(entry ${narrow_interfaces})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 header)
  if(NOT EXISTS ${library}/${header})
    string(APPEND errors "\n  the narrow interface zul/velmar/${header} is gone: update the list")
  endif()
endforeach()

if(errors)
  message(FATAL_ERROR "include graph of zul/velmar:${errors}")
endif()
list(LENGTH roles role_count)
message(STATUS "include graph of zul/velmar: ${role_count} roles, every edge downward")
