# The include-graph check refuses what it must: writes a small work tree whose
# role folders include upward, across one layer line, without their role and
# from an unnamed folder, runs the check on it, and expects each refusal.
#
# cmake -DCHECK=<include_graph_check.cmake> -DWORK=<scratch folder> -P include_graph_refusals.cmake
file(REMOVE_RECURSE "${WORK}")
set(lib "${WORK}/zul/velmar")
file(WRITE "${lib}/core/velmar_fixture_core.h" "#pragma once\n")
file(WRITE "${lib}/core/velmar_fixture_core.cpp"
     "#include \"velmar/core/velmar_fixture_core.h\"\n#include \"velmar/api/velmar_fixture_api.h\"\n")
file(WRITE "${lib}/image/velmar_fixture_image.h" "#pragma once\n#include \"velmar/core/velmar_fixture_core.h\"\n")
file(WRITE "${lib}/bitstream/velmar_fixture_bitstream.h"
     "#pragma once\n#include \"velmar/image/velmar_fixture_image.h\"\n#include \"velmar_fixture_core.h\"\n")
file(WRITE "${lib}/api/velmar_fixture_api.h" "#pragma once\n#include \"../image/velmar_fixture_image.h\"\n")
file(WRITE "${lib}/extra/velmar_fixture_extra.h" "#pragma once\n")
file(WRITE "${WORK}/tests/fixture_test.cpp" "#include \"velmar_fixture_api.h\"\n")

# A known edge whose include is not in the tree is stale.
set(stale "analysis/velmar_fixture_gone.cpp|velmar/api/velmar_fixture_api.h|fixture")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${WORK} "-DKNOWN_UPWARD=${stale}" -P ${CHECK}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(out "${out}${err}")
if(code EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${out}")
endif()
foreach(expected
    "zul/velmar/core/velmar_fixture_core.cpp:2 includes \"velmar/api/velmar_fixture_api.h\": core -> api runs upward"
    "zul/velmar/bitstream/velmar_fixture_bitstream.h:2 includes \"velmar/image/velmar_fixture_image.h\": bitstream -> image runs upward"
    "zul/velmar/bitstream/velmar_fixture_bitstream.h:3 includes \"velmar_fixture_core.h\": write it with its role, \"velmar/core/velmar_fixture_core.h\""
    "zul/velmar/api/velmar_fixture_api.h:2 includes \"../image/velmar_fixture_image.h\": write it with its role"
    "tests/fixture_test.cpp:1 includes \"velmar_fixture_api.h\": write it with its role, \"velmar/api/velmar_fixture_api.h\""
    "zul/velmar/extra/ is a role folder that the layer order does not name"
    "the known edge zul/velmar/analysis/velmar_fixture_gone.cpp -> \"velmar/api/velmar_fixture_api.h\" is gone")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check did not say: ${expected}\nIt said:\n${out}")
  endif()
endforeach()
# A downward include passes: the image header includes core.
if(out MATCHES "velmar_fixture_image.h:2")
  message(FATAL_ERROR "the check refused a downward include:\n${out}")
endif()
