# Installs the executable, its icons and the desktop entry that registers the link schemes.

set(PELIMO_ICON_SIZES 32 128 256)
foreach(size IN LISTS PELIMO_ICON_SIZES)
  install(FILES "${CMAKE_SOURCE_DIR}/icons/${size}x${size}.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
    RENAME "${PELIMO_APP_ID}.png")
endforeach()

configure_file(packaging/pelimo.desktop.in "${CMAKE_CURRENT_BINARY_DIR}/${PELIMO_APP_ID}.desktop" @ONLY)
install(TARGETS pelimo RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${PELIMO_APP_ID}.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
