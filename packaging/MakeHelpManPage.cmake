# Writes the man page of pravoly-license-server or pravoly-player from the
# program's own --help texts, as MakeManPage.cmake does for pravoly-cli.
#   cmake -DPROGRAM=<program> -DTEMPLATE=<name.1.in> -DOUTPUT=<name.1>
#         -DVERSION=<version> -DDOCDIR=<installed documentation folder>
#         [-DSUBCOMMANDS=ON] -P MakeHelpManPage.cmake
# With SUBCOMMANDS, the overview's "Subcommands:" (CLI11's help) are each
# asked for their --help, and theirs in turn, one level down; @COMMANDS@
# gets a section per command and @SYNOPSIS@ their usage lines. @OVERVIEW@
# is the overview as the program prints it.
include(${CMAKE_CURRENT_LIST_DIR}/ManPageSupport.cmake)
man_page_require(MakeHelpManPage.cmake PROGRAM TEMPLATE OUTPUT VERSION DOCDIR)

# The builder's home would show in defaults under it: the page says ~.
function(run_help out)
  man_page_help(text MakeHelpManPage.cmake ${PROGRAM}
                ENV --unset=XDG_DATA_HOME HOME=/@HOME@ ARGS ${ARGN})
  string(REPLACE "/@HOME@" "~" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The names listed under "Subcommands:" in a CLI11 help text.
function(subcommand_names help out)
  string(REGEX MATCH "Subcommands:\n(  [a-z][^\n]*\n)+" listing "${help}")
  string(REGEX MATCHALL "\n  [a-z][a-z-]*" names "${listing}")
  set(result "")
  foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    list(APPEND result "${name}")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(SYNOPSIS "")
set(COMMANDS "")
# One command's section: its summary (the help's first line), usage and the
# rest of its help, the program's own words after the usage line.
function(add_command)
  run_help(help ${ARGN})
  subcommand_names("${help}" inner)
  if(inner)
    foreach(name IN LISTS inner)
      add_command(${ARGN} ${name})
    endforeach()
    set(SYNOPSIS "${SYNOPSIS}" PARENT_SCOPE)
    set(COMMANDS "${COMMANDS}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX MATCH "Usage: [^\n]*" usage "${help}")
  string(FIND "${help}" "${usage}" at)
  string(SUBSTRING "${help}" 0 ${at} summary)
  string(LENGTH "${usage}" usageLength)
  math(EXPR after "${at} + ${usageLength}")
  string(SUBSTRING "${help}" ${after} -1 body)
  string(SUBSTRING "${usage}" 7 -1 usage)
  # Every command's help ends with the program's footer, which the page
  # shows once, in the overview.
  if(DEFINED FOOTER AND NOT FOOTER STREQUAL "")
    string(REPLACE "${FOOTER}" "" body "${body}")
  endif()
  string(STRIP "${summary}" summary)
  string(REGEX REPLACE "^\n+" "" body "${body}")
  roff_literal("${usage}" usage)
  roff_literal("${body}" body)
  roff_literal("${summary}" summary)
  string(REPLACE ";" " " name "${ARGN}")
  set(SYNOPSIS "${SYNOPSIS}${usage}\n" PARENT_SCOPE)
  set(COMMANDS "${COMMANDS}.SS ${name}\n${summary}.\n.PP\n.nf\n${usage}\n\n${body}\n.fi\n"
      PARENT_SCOPE)
endfunction()

run_help(overview)
if(SUBCOMMANDS)
  # The footer: what follows the overview's last blank line.
  string(REGEX MATCH "\n\n([^\n]+\n)+$" FOOTER "${overview}")
  string(REGEX REPLACE "^\n+" "" FOOTER "${FOOTER}")
  subcommand_names("${overview}" names)
  foreach(name IN LISTS names)
    add_command(${name})
  endforeach()
else()
  # A program without commands: its synopsis is its help's usage lines
  # ("usage: prog [FILE]" and the lines under it that name the program).
  string(REGEX MATCH "^usage: [^\n]*(\n       [^\n]+)*" usage "${overview}")
  string(REGEX REPLACE "^usage: " "" usage "${usage}")
  string(REGEX REPLACE "\n +" "\n" usage "${usage}")
  roff_literal("${usage}" usage)
  set(SYNOPSIS "${usage}\n")
endif()
roff_literal("${overview}" OVERVIEW)

man_page_write()
