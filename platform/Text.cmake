add_library(pravoly_platform STATIC
    FileError.cpp
)
target_include_directories(pravoly_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
