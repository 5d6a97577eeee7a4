# pravoly_shell: the application object, the main dialog and the About box.
# Pravoly: the program. The shell library is linked whole into it, so that
# the application object, which nothing refers to by name, is part of it;
# main registers the rights-management objects of pravoly_rights.
add_library(pravoly_shell STATIC
    MainApp.cpp
    MainDialog.cpp
    AboutDialog.cpp
)
pravoly_headers(pravoly_shell HEADERS AboutDialog.h MainApp.h MainDialog.h)
target_link_libraries(pravoly_shell
    PUBLIC pravoly_ui pravoly_fs pravoly_config pravoly_res pravoly_dialogs)

add_executable(Pravoly main.cpp)
target_link_libraries(Pravoly PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,pravoly_shell>" pravoly_rights)
