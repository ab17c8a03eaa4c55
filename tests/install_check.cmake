# Installs the build into a scratch prefix and checks the layout a desktop needs.
# cmake -DBUILD_DIR=... -DPREFIX=... -DAPP_ID=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" RESULT_VARIABLE status
  OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(path IN ITEMS bin/pelimo share/applications/${APP_ID}.desktop
                      share/icons/hicolor/32x32/apps/${APP_ID}.png share/icons/hicolor/128x128/apps/${APP_ID}.png
                      share/icons/hicolor/256x256/apps/${APP_ID}.png)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
file(READ "${PREFIX}/share/applications/${APP_ID}.desktop" entry)
foreach(line IN ITEMS "MimeType=x-scheme-handler/pelimo;x-scheme-handler/mailto;" "Exec=${PREFIX}/bin/pelimo %U" "Icon=${APP_ID}"
                      "StartupWMClass=${APP_ID}")
  string(FIND "${entry}" "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks `${line}`:\n${entry}")
  endif()
endforeach()
file(READ "${PREFIX}/share/icons/hicolor/32x32/apps/${APP_ID}.png" head LIMIT 8 HEX)
if(NOT head STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "the 32x32 icon is not a PNG")
endif()
file(REMOVE_RECURSE "${PREFIX}")
