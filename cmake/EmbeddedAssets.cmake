# Compresses every file of the built UI with brotli into a table compiled into the executable.
# The generator runs at build time, so a rebuilt UI (new hashed file names) is picked up by `make`.

add_executable(pelimo_embed_assets tools/embed_assets.cpp)
target_link_libraries(pelimo_embed_assets PRIVATE PkgConfig::BROTLI)

function(pelimo_embed_assets target dist_dir)
  if(NOT EXISTS "${dist_dir}/index.html")
    message(FATAL_ERROR
      "The built web UI is missing: ${dist_dir}/index.html does not exist.\n"
      "Build the UI first (`make ui` at the repository root), then configure the shell again.")
  endif()
  file(GLOB_RECURSE asset_files CONFIGURE_DEPENDS "${dist_dir}/*")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp")
  add_custom_command(
    OUTPUT "${generated}"
    COMMAND pelimo_embed_assets "${dist_dir}" "${generated}"
    DEPENDS pelimo_embed_assets ${asset_files}
    COMMENT "Embedding the web UI from ${dist_dir}"
    VERBATIM)
  add_library(${target} STATIC "${generated}")
  target_link_libraries(${target} PUBLIC pelimo_framework)
  # The generated table is data: warnings about its size or layout are not ours to fix.
  target_compile_options(${target} PRIVATE -w)
endfunction()
