# Writes the man page of pravoly-cli from the program's own --help texts, so
# the page says exactly what the program says.
#   cmake -DCLI=<pravoly-cli> -DTEMPLATE=<pravoly-cli.1.in> -DOUTPUT=<pravoly-cli.1>
#         -DVERSION=<version> -DDOCDIR=<installed documentation folder> -P MakeManPage.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ManPageSupport.cmake)
man_page_require(MakeManPage.cmake CLI TEMPLATE OUTPUT VERSION DOCDIR)

function(run_help out)
  man_page_help(text MakeManPage.cmake ${CLI} ARGS ${ARGN})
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

man_page_write()
