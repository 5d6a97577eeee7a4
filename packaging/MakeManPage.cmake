# Writes the man page of pravoly-cli from the program's own --help texts, so
# the page says exactly what the program says.
#   cmake -DCLI=<pravoly-cli> -DTEMPLATE=<pravoly-cli.1.in> -DOUTPUT=<pravoly-cli.1>
#         -DVERSION=<version> -DDOCDIR=<installed documentation folder> -P MakeManPage.cmake
foreach(var CLI TEMPLATE OUTPUT VERSION DOCDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MakeManPage.cmake: ${var} is not set")
  endif()
endforeach()

# Text shown as it is (between .nf and .fi): backslashes and hyphens escaped,
# and no line may start with a control character.
function(roff_literal text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(run_help out)
  # The page is English: the program speaks the builder's language otherwise.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LANGUAGE LC_ALL=C
                          ${CLI} ${ARGN} --help
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "MakeManPage.cmake: '${CLI} ${ARGN} --help' failed (${status})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_help(overview)
# The commands are the overview's lines "  name  summary" under "Commands:".
string(REGEX MATCH "Commands:\n(  [a-z][^\n]*\n)+" listing "${overview}")
string(REGEX MATCHALL "\n  [a-z][a-z-]*" names "${listing}")

set(SYNOPSIS "")
set(COMMANDS "")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  run_help(help ${name})
  # The first line is "usage: <synopsis>"; the rest describes the command.
  string(REGEX MATCH "^usage: [^\n]*" usage "${help}")
  string(LENGTH "${usage}" usageLength)
  string(SUBSTRING "${help}" ${usageLength} -1 body)
  string(SUBSTRING "${usage}" 7 -1 usage)
  string(REGEX REPLACE "^\n+" "" body "${body}")
  roff_literal("${usage}" usage)
  roff_literal("${body}" body)
  string(APPEND SYNOPSIS "${usage}\n")
  string(APPEND COMMANDS ".SS ${name}\n.nf\n${usage}\n\n${body}\n.fi\n")
endforeach()
roff_literal("${overview}" OVERVIEW)

configure_file(${TEMPLATE} ${OUTPUT}.tmp @ONLY)
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
