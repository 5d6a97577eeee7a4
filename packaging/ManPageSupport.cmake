# What the scripts that write man pages from a program's own --help texts
# share (MakeManPage.cmake, MakeHelpManPage.cmake): included by them, never
# run alone.

# man_page_require(<script> <variable>...): stops when a -D variable is not set.
function(man_page_require script)
  foreach(var ${ARGN})
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${script}: ${var} is not set")
    endif()
  endforeach()
endfunction()

# Text shown as it is (between .nf and .fi): backslashes and hyphens escaped,
# and no line may start with a control character.
function(roff_literal text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# man_page_help(<out> <script> <program> [ENV <NAME=value or --unset=NAME>...]
#               [ARGS <argument>...]): what `program ARGS --help` prints, in
# English (the program speaks the builder's language otherwise), with ENV's
# changes to the environment. Stops when it fails.
function(man_page_help out script program)
  cmake_parse_arguments(PARSE_ARGV 3 help "" "" "ENV;ARGS")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LANGUAGE LC_ALL=C ${help_ENV}
                          ${program} ${help_ARGS} --help
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${script}: '${program} ${help_ARGS} --help' failed (${status})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Writes OUTPUT from TEMPLATE with the caller's variables (@NAME@), touching
# it only when its text changes.
macro(man_page_write)
  configure_file(${TEMPLATE} ${OUTPUT}.tmp @ONLY)
  file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUTPUT}.tmp)
endmacro()
