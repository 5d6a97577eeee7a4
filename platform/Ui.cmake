# pravoly_uicore: what code without Qt may call of the user interface: the
# UI-services interface with MessageBoxA and AfxMessageBox, the application's
# name, the Open dialog object, run-time class information, dialog-unit
# arithmetic.
add_library(pravoly_uicore STATIC
    UiServices.cpp
    RuntimeClass.cpp
    DialogUnits.cpp
    FileDialog.cpp
)
target_include_directories(pravoly_uicore PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pravoly_uicore PUBLIC pravoly_platform pravoly_fs)

# pravoly_ui: the dialog framework over Qt Widgets.
add_library(pravoly_ui STATIC
    CmdTarget.cpp
    ControlText.cpp
    DataExchange.cpp
    Dialog.cpp
    DialogBuilder.cpp
    DialogWidget.cpp
    Icon.cpp
    Menu.cpp
    PaintDC.cpp
    QtText.cpp
    QtUiServices.cpp
    WinApp.cpp
    Wnd.cpp
)
target_include_directories(pravoly_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pravoly_ui PUBLIC pravoly_uicore pravoly_platform pravoly_res Qt6::Widgets)
