# Included by the root CMakeLists.txt in a sanitizer or a fuzz build.
#
# fuzz/lsan.supp becomes the default LeakSanitizer suppressions of every
# program of the build (__lsan_default_suppressions, linked into each), so it
# holds also for programs that a test starts with a cleared environment,
# which LSAN_OPTIONS cannot reach. Its default options keep the list of
# suppressions used out of a program's standard error, which tests compare
# with what the program says. The object is compiled now, at configure
# time, so that it is there before any program is linked.
file(READ ${CMAKE_CURRENT_LIST_DIR}/lsan.supp PRAVOLY_LSAN_SUPPRESSIONS)
set(PRAVOLY_LSAN_SOURCE ${CMAKE_BINARY_DIR}/sanitizer/LsanDefaults.cpp)
set(PRAVOLY_LSAN_OBJECT ${CMAKE_BINARY_DIR}/sanitizer/LsanDefaults.o)
file(CONFIGURE OUTPUT ${PRAVOLY_LSAN_SOURCE} CONTENT
     "// Made by fuzz/Sanitizers.cmake from fuzz/lsan.supp.\n\
extern \"C\" const char* __lsan_default_suppressions() {\n\
    return R\"suppressions(@PRAVOLY_LSAN_SUPPRESSIONS@)suppressions\";\n\
}\n\
extern \"C\" const char* __lsan_default_options() {\n\
    return \"print_suppressions=0\";\n\
}\n" @ONLY)
execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -fPIC -c ${PRAVOLY_LSAN_SOURCE} -o ${PRAVOLY_LSAN_OBJECT}
    RESULT_VARIABLE PRAVOLY_LSAN_RESULT)
if(NOT PRAVOLY_LSAN_RESULT EQUAL 0)
  message(FATAL_ERROR "cannot compile ${PRAVOLY_LSAN_SOURCE}")
endif()
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " ${PRAVOLY_LSAN_OBJECT}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)
