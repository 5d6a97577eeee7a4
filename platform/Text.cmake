# pravoly_platform: code pages and narrow text, file-error reports (no Qt).
add_library(pravoly_platform STATIC
    FileError.cpp
    LinkTarget.cpp
    MessageText.cpp
    Translate.cpp
    CodePage.cpp
    CodePageConversion.cpp
)
target_include_directories(pravoly_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
