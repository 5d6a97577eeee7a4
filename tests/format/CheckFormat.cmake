# Fails, naming each file, when a C++ source or header of the tree is not
# as clang-format makes it. Every folder of the tree with sources is read,
# but build trees and hidden folders.
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
list(FILTER sources EXCLUDE REGEX "^(build[^/]*|\\.[^/]*)/")
list(SORT sources)
set(unformatted "")
# A few hundred files a call keeps the command line short.
set(batch "")
list(LENGTH sources count)
set(index 0)
foreach(source IN LISTS sources)
  list(APPEND batch "${source}")
  math(EXPR index "${index} + 1")
  list(LENGTH batch size)
  if(size EQUAL 200 OR index EQUAL count)
    execute_process(COMMAND "${CLANG_FORMAT}" --dry-run ${batch}
                    WORKING_DIRECTORY "${SOURCE_DIR}"
                    ERROR_VARIABLE report OUTPUT_QUIET)
    string(REGEX MATCHALL "[^\n]+\\.(cpp|h):[0-9]+:[0-9]+: warning" lines "${report}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE ":[0-9]+:[0-9]+: warning$" "" file "${line}")
      list(APPEND unformatted "${file}")
    endforeach()
    set(batch "")
  endif()
endforeach()
list(REMOVE_DUPLICATES unformatted)
if(unformatted)
  list(JOIN unformatted "\n  " listed)
  message(FATAL_ERROR "not as .clang-format says (run clang-format -i on them):\n  ${listed}")
endif()
list(LENGTH sources checked)
message(STATUS "${checked} files are as .clang-format says")
