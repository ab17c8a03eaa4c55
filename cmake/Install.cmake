# Installs the executable, its icons and the desktop entry that registers the link schemes.

set(PELIMO_ICON_SIZES 32 128 256)
foreach(size IN LISTS PELIMO_ICON_SIZES)
  install(FILES "${CMAKE_SOURCE_DIR}/icons/${size}x${size}.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
    RENAME "${PELIMO_APP_ID}.png")
endforeach()

install(FILES "${CMAKE_SOURCE_DIR}/icons/128x128@2x.png"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128@2/apps"
  RENAME "${PELIMO_APP_ID}.png")

# Docks match a running process to its entry by the executable path too, so Exec names the
# installed file rather than a name looked up on PATH. The prefix is known only at install time
# (`cmake --install --prefix`), so the entry is finished then.
set(PELIMO_INSTALLED_EXECUTABLE "@PELIMO_INSTALLED_EXECUTABLE@")
configure_file(packaging/pelimo.desktop.in "${CMAKE_CURRENT_BINARY_DIR}/${PELIMO_APP_ID}.desktop.in" @ONLY)
# The bus starts the executable for an action asked of the application's name while no process
# owns it: a click on a notification that outlived its process.
configure_file(packaging/pelimo.service.in "${CMAKE_CURRENT_BINARY_DIR}/${PELIMO_APP_ID}.service.in" @ONLY)
install(TARGETS pelimo RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# Found by the executable as ../lib/pelimo/web-extensions from its own directory.
install(TARGETS pelimo_memory_release LIBRARY DESTINATION "lib/pelimo/web-extensions")
install(CODE "
  set(PELIMO_INSTALLED_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pelimo\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/${PELIMO_APP_ID}.desktop.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${PELIMO_APP_ID}.desktop\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${PELIMO_APP_ID}.desktop\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/${PELIMO_APP_ID}.service.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/${PELIMO_APP_ID}.service\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/${PELIMO_APP_ID}.service\")
")
