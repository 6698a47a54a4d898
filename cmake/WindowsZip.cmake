# build-windows/talvik-windows.zip: the programs, the demonstration
# archive, README-windows.txt and the licences of what they link.
set(TALVIK_ZIP_DIR ${CMAKE_BINARY_DIR}/zip/talvik-windows)
set(TALVIK_MINGW_DOCS /usr/share/doc)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/talvik-windows.zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TALVIK_ZIP_DIR}/licenses/mingw-w64 ${TALVIK_ZIP_DIR}/licenses/gcc
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:talvik> $<TARGET_FILE:talvik-pack> $<TARGET_FILE:talvik-dev>
          ${CMAKE_BINARY_DIR}/data_demo.bin ${TALVIK_ZIP_DIR}/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/cmake/README-windows.txt ${TALVIK_ZIP_DIR}/
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${TALVIK_MINGW_PREFIX}/share/licenses ${TALVIK_ZIP_DIR}/licenses
  COMMAND ${CMAKE_COMMAND} -E copy ${TALVIK_MINGW_PREFIX}/versions.txt ${TALVIK_ZIP_DIR}/licenses/
  COMMAND ${CMAKE_COMMAND} -E copy ${TALVIK_MINGW_DOCS}/mingw-w64-common/copyright ${TALVIK_ZIP_DIR}/licenses/mingw-w64/
  COMMAND ${CMAKE_COMMAND} -E copy ${TALVIK_MINGW_DOCS}/gcc-mingw-w64-base/copyright ${TALVIK_ZIP_DIR}/licenses/gcc/
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
          ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/talvik-windows.zip --format=zip talvik-windows
  DEPENDS talvik talvik-pack talvik-dev demo_archive ${CMAKE_SOURCE_DIR}/cmake/README-windows.txt
  COMMENT "Writing talvik-windows.zip")
add_custom_target(windows_zip DEPENDS ${CMAKE_BINARY_DIR}/talvik-windows.zip)
