cmake_minimum_required(VERSION 3.25)
# The layer check refuses what it must: a small tree of four folders of
# targets (top links high, high links mid publicly, mid links low privately)
# and two without one is configured with the project's own table writer, and
# CheckIncludes.cmake must name each bad include, by file, line and reason,
# and no good one.
# cmake -DSOURCE_DIR=<root> -DWORK_DIR=<dir> -DGENERATOR=<name> -DCXX=<compiler>
#       -P CheckRefusals.cmake
set(tree ${WORK_DIR}/tree)
file(REMOVE_RECURSE ${WORK_DIR})

function(fixture path text)
  file(WRITE ${tree}/${path} "${text}")
endfunction()

fixture(CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(LayerFixture LANGUAGES CXX)
include([[${SOURCE_DIR}/cmake/PravolyHeaders.cmake]])
include([[${SOURCE_DIR}/cmake/PravolyLayers.cmake]])
add_subdirectory(low)
add_subdirectory(mid)
add_subdirectory(high)
add_subdirectory(top)
pravoly_write_layer_table(\${PROJECT_BINARY_DIR}/LayerTable.cmake)
")
fixture(low/CMakeLists.txt [[
add_library(fixture_low STATIC Low.cpp)
pravoly_headers(fixture_low)
]])
fixture(mid/CMakeLists.txt [[
add_library(fixture_mid STATIC Mid.cpp)
pravoly_headers(fixture_mid)
target_link_libraries(fixture_mid PRIVATE fixture_low)
]])
fixture(high/CMakeLists.txt [[
add_library(fixture_high STATIC High.cpp)
pravoly_headers(fixture_high)
target_link_libraries(fixture_high PUBLIC fixture_mid)
]])
fixture(top/CMakeLists.txt [[
add_executable(fixture_top Main.cpp)
target_link_libraries(fixture_top PRIVATE fixture_high)
]])

# The line numbers must hold across empty lines, a "[" and a ";", and for an
# include that stands twice.
fixture(low/Low.h "#pragma once\n")
fixture(low/Low.cpp [[
#include "low/Low.h"
#include "Low.h"
  #  include "high/High.h" // the wrong way
#include <vector>

int first[2]; // [ and ; in code
#include "Low.h"
]])
fixture(mid/Mid.h "#pragma once\n")
fixture(mid/Mid.cpp [[
#include "mid/Mid.h"
#include "low/Low.h"
]])
fixture(high/High.h "#pragma once\n")
fixture(high/High.cpp [[
#include "high/High.h"
#include "mid/Mid.h"
#include "../low/Low.h"
#include "low/Low.h"
]])
fixture(top/Main.cpp [[
#include "mid/Mid.h"
#include <low/Low.h>
#include "top/Missing.h"
#include <../low/Low.h>
#include "high/High.h"
#include PRAVOLY_HEADER
int main() { return 0; }
]])
# A folder no target holds, a test folder without a target, which gets only
# the rules of form, and folders the check leaves alone (docs/, and out/, a
# build tree by its CMakeCache.txt).
fixture(stray/Stray.cpp "#include \"low/Low.h\"\n")
fixture(tests/Loose.h "#pragma once\n")
fixture(tests/Loose.cpp [[
#include "tests/Loose.h"
#include "Loose.h"
#include "high/High.h"
]])
fixture(docs/Example.cpp "#include \"Example.h\"\n")
fixture(out/CMakeCache.txt "")
fixture(out/Example.cpp "#include \"Example.h\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${tree}/build -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fixture tree did not configure:\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DLAYER_TABLE=${tree}/build/LayerTable.cmake
                        -DMINIMUM_SOURCES=1 -P ${SOURCE_DIR}/tests/layers/CheckIncludes.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree of bad includes:\n${out}${err}")
endif()

set(refusals
    "low/Low.cpp:2: #include \"Low.h\": names no folder, so it is found beside the including file: write \"low/Low.h\""
    "low/Low.cpp:7: #include \"Low.h\": names no folder"
    "low/Low.cpp:3: #  include \"high/High.h\" // the wrong way: low/ may not include high/: no target of low/ (fixture_low) links a target of high/ (fixture_high)"
    "high/High.cpp:3: #include \"../low/Low.h\": climbs with \"..\""
    "high/High.cpp:4: #include \"low/Low.h\": high/ may not include low/: no target of high/ (fixture_high) links a target of low/ (fixture_low)"
    "top/Main.cpp:2: #include <low/Low.h>: is a header of ours, so it is included with quotes"
    "top/Main.cpp:3: #include \"top/Missing.h\": is not a file of the source tree"
    "top/Main.cpp:4: #include <../low/Low.h>: climbs with \"..\""
    "top/Main.cpp:6: #include PRAVOLY_HEADER: names its header through a macro"
    "stray/Stray.cpp: stray/ is held by no target of the build"
    "tests/Loose.cpp:2: #include \"Loose.h\": names no folder")
set(faults)
foreach(refusal IN LISTS refusals)
  string(FIND "${err}" "  ${refusal}" at)
  if(at EQUAL -1)
    list(APPEND faults "not refused: ${refusal}")
  endif()
endforeach()
# One line per refusal, and no other: the good includes pass.
string(REGEX MATCHALL "\n +[a-z]+/[A-Za-z]+\\.cpp:" found "${err}")
list(LENGTH found count)
list(LENGTH refusals expected)
if(NOT count EQUAL expected)
  list(APPEND faults "${count} refusals where ${expected} were expected")
endif()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "the layer check is wrong about the fixture tree:\n  ${text}\nits output:\n${err}")
endif()
message(STATUS "${expected} bad includes refused, each with its file, line and reason")
