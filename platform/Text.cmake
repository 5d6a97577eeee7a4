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
# The installed message catalogues, for programs that find none beside them.
include(GNUInstallDirs)
set_source_files_properties(Translate.cpp PROPERTIES
    COMPILE_DEFINITIONS "PRAVOLY_LOCALE_DIR=\"${CMAKE_INSTALL_FULL_LOCALEDIR}\"")
