# pravoly_headers(<target> [HEADERS <header>...])
#
# Gives a target its headers, and only those, under the name a source
# includes them by: the folder from the source root and the file
# (`#include "config/IniFile.h"`). The headers are linked into a folder of
# the build tree that belongs to the target alone; a library hands that
# folder on to what links it (an executable keeps it to itself), so a
# source sees a header only when its target owns it or links its owner. A
# wrong-way include fails to compile, also between two targets of one folder,
# since every include names its folder and so never resolves beside the
# including file.
#
# Without HEADERS, the target owns every header of the calling folder (not of
# its sub-folders). Paths in HEADERS are relative to the calling folder.
function(pravoly_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "HEADERS")
  if(NOT ARG_HEADERS)
    file(GLOB ARG_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(stage ${PROJECT_BINARY_DIR}/include/${target})
  # Made afresh at every configure, so a header taken from the target stops
  # being seen through it.
  file(REMOVE_RECURSE ${stage})
  foreach(header IN LISTS ARG_HEADERS)
    set(link ${stage}/${folder}/${header})
    get_filename_component(linkFolder ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${linkFolder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${link} SYMBOLIC)
    # For the layer check's table (cmake/PravolyLayers.cmake).
    set_property(TARGET ${target} APPEND PROPERTY PRAVOLY_HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
  endforeach()
  file(MAKE_DIRECTORY ${stage})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${stage})
  elseif(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${stage})
  else()
    target_include_directories(${target} PUBLIC ${stage})
  endif()
endfunction()

# The folder of the build tree where a target's generated headers go, under
# the same names: pravoly_generated_header_dir(<target> <var>).
function(pravoly_generated_header_dir target var)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${var} ${PROJECT_BINARY_DIR}/include/${target}-generated/${folder} PARENT_SCOPE)
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/include/${target}-generated)
  set_property(TARGET ${target} APPEND PROPERTY PRAVOLY_GENERATED_HEADERS
               ${PROJECT_BINARY_DIR}/include/${target}-generated)
endfunction()
