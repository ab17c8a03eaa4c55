# Compiles the application icons into the executable as a GResource bundle.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(PELIMO_ICON_RESOURCES "${CMAKE_CURRENT_BINARY_DIR}/generated/icon_resources.c")
file(GLOB PELIMO_ICON_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/icons/*.png")
add_custom_command(
  OUTPUT "${PELIMO_ICON_RESOURCES}"
  COMMAND "${GLIB_COMPILE_RESOURCES}" --generate-source --manual-register --c-name pelimo_icons
          --sourcedir "${CMAKE_SOURCE_DIR}/icons" --target "${PELIMO_ICON_RESOURCES}"
          "${CMAKE_SOURCE_DIR}/icons/icons.gresource.xml"
  DEPENDS "${CMAKE_SOURCE_DIR}/icons/icons.gresource.xml" ${PELIMO_ICON_FILES}
  COMMENT "Compiling the application icons"
  VERBATIM)
add_library(pelimo_icons STATIC "${PELIMO_ICON_RESOURCES}")
target_link_libraries(pelimo_icons PUBLIC PkgConfig::GIO)
# Generated data: its warnings are not ours to fix.
target_compile_options(pelimo_icons PRIVATE -w)
