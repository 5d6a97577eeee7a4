# pravoly_paths: path helpers (no Qt).
add_library(pravoly_paths STATIC
    PathHelpers.cpp
)
pravoly_headers(pravoly_paths HEADERS PathHelpers.h)
target_link_libraries(pravoly_paths PUBLIC pravoly_platform)
