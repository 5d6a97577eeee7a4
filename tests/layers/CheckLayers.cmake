cmake_minimum_required(VERSION 3.25)
# Compiles one include at a time with exactly what a target sees, and checks
# that the layers hold: a header of a layer the target does not link is not
# found (gcc's and clang's words for it), one it links is.
# cmake -DCXX=<compiler> -DINCLUDES_DIR=<dir> -DWORK_DIR=<dir> -P CheckLayers.cmake

# target | header | seen or unseen
set(cases
    "pravoly_asf|asf/AsfHeader.h|seen"
    "pravoly_asf|rights/ProtectedFile.h|unseen"
    "pravoly_asf|platform/com/HResult.h|unseen"
    "pravoly_platform|platform/com/HResult.h|unseen"
    "pravoly_com|platform/text/CodePage.h|seen"
    "pravoly_fs|platform/fs/AtomicFile.h|seen"
    "pravoly_fs|platform/com/HResult.h|unseen"
    "pravoly_platform|platform/fs/Fd.h|unseen"
    "pravoly_com|platform/uicore/UiServices.h|unseen"
    "pravoly_uicore|platform/ui/Wnd.h|unseen"
    "pravoly_res|res/DialogTemplate.h|seen"
    "pravoly_res|platform/ui/Dialog.h|unseen"
    "pravoly_json|cli/CliCommand.h|unseen"
    "pravoly_config|dialogs/SettingDialog.h|unseen"
    "pravoly_config|platform/com/HResult.h|unseen"
    "pravoly_rights|jobs/ProtectJob.h|unseen"
    "pravoly_rights|rights/api/RightsInterfaces.h|seen"
    "pravoly_rights|platform/fs/AtomicFile.h|seen"
    "pravoly_protect|rights/api/RightsInterfaces.h|seen"
    "pravoly_protect|rights/RightsProtect.h|unseen"
    "pravoly_jobs|jobs/ProtectJob.h|seen"
    "pravoly_jobs|rights/ProtectedFile.h|unseen"
    "pravoly_jobs|dialogs/SingleFileDialog.h|unseen"
    "pravoly_jobs|platform/ui/Dialog.h|unseen"
    "pravoly_dialogs|shell/MainDialog.h|unseen"
    "pravoly_ui|config/IniFile.h|unseen"
    "pravoly_jobs|server/LicenceDatabase.h|unseen"
    "pravoly_licence_database|config/IniFile.h|unseen"
    "pravoly_licence_server_core|server/LicenceDatabase.h|seen"
    "pravoly_licence_server_core|config/IniFile.h|seen"
    "pravoly_licence_server_core|platform/ui/Dialog.h|unseen"
    "pravoly_licence_server_core|jobs/ProtectJob.h|unseen"
    "pravoly_licence_server_core|licence/LicenceVerifier.h|seen"
    "pravoly_licence|rights/ProtectionCheck.h|seen"
    "pravoly_playback|rights/Restoring.h|seen"
    "pravoly_playback|platform/ui/Dialog.h|unseen"
    "pravoly_playback|server/LicenceDatabase.h|unseen"
    "pravoly_licence|server/LicenceDatabase.h|unseen"
    "pravoly_licence|platform/ui/Dialog.h|unseen"
    "pravoly_rights|licence/LicenceWire.h|unseen"
    "pravoly_player|playback/MediaSource.h|seen"
    "pravoly_player|dialogs/SingleFileDialog.h|unseen"
    "pravoly_player|server/LicenceDatabase.h|unseen"
    "pravoly_player|player/PlayerTrace.h|seen"
    "pravoly_licence_flow|playback/MediaFile.h|seen"
    "pravoly_licence_flow|player/PlayerWindow.h|unseen"
    "pravoly_licence_flow|player/PlayerEngine.h|unseen"
    "pravoly_player_engine|playback/MediaSource.h|seen"
    "pravoly_player_engine|player/LicenceFlow.h|unseen"
    "pravoly_player_engine|player/PlayerSeams.h|unseen")

file(MAKE_DIRECTORY ${WORK_DIR})
set(faults)
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 target)
  list(GET fields 1 header)
  list(GET fields 2 expect)
  file(STRINGS ${INCLUDES_DIR}/${target}.txt folders)
  set(flags)
  foreach(folder IN LISTS folders)
    list(APPEND flags "-I${folder}")
  endforeach()
  math(EXPR index "${index} + 1")
  set(probe ${WORK_DIR}/probe${index}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags} ${probe}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "seen" AND NOT result EQUAL 0)
    list(APPEND faults "${target} should see ${header}: ${err}")
  elseif(expect STREQUAL "unseen")
    if(result EQUAL 0)
      list(APPEND faults "${target} sees ${header}, a header of a layer it does not link")
    elseif(NOT err MATCHES "${header}: No such file" AND NOT err MATCHES "'${header}' file not found")
      list(APPEND faults "${target} including ${header} failed for another reason: ${err}")
    endif()
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "layers broken:\n  ${text}")
endif()
list(LENGTH cases count)
message(STATUS "${count} includes: each target sees exactly the layers it links")
