# pravoly_paths: path helpers (no Qt).
add_library(pravoly_paths STATIC
    PathHelpers.cpp
)
target_include_directories(pravoly_paths PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pravoly_paths PUBLIC pravoly_platform)
