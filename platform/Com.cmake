# pravoly_com: the COM-like object layer (no Qt): statuses, GUIDs,
# reference-counted interfaces, apartments, the class registry, automation
# strings, the message table and the error object.
add_library(pravoly_com STATIC
    Bstr.cpp
    ClassRegistry.cpp
    ComError.cpp
    ComRuntime.cpp
    Guid.cpp
    MessageTable.cpp
)
target_include_directories(pravoly_com PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# CodePage.h: the checked conversions between narrow text and UTF-16.
target_link_libraries(pravoly_com PUBLIC pravoly_platform Threads::Threads)
