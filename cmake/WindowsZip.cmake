# <build>/talvik-windows-x86.zip (the 32-bit build, the one schools get) or
# <build>/talvik-windows.zip (64-bit): the programs, the demonstration
# archive, docs/README-windows.txt and the licences of what they link. The two
# unpack into folders of their own names, so they cannot be mixed up.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TALVIK_ZIP_NAME talvik-windows-x86)
  set(TALVIK_WINDOWS_KIND "32-bit, for 32- and 64-bit Windows")
else()
  set(TALVIK_ZIP_NAME talvik-windows)
  set(TALVIK_WINDOWS_KIND "64-bit, for 64-bit Windows only")
endif()
set(TALVIK_ZIP ${CMAKE_BINARY_DIR}/${TALVIK_ZIP_NAME}.zip)
set(TALVIK_ZIP_DIR ${CMAKE_BINARY_DIR}/zip/${TALVIK_ZIP_NAME})
set(TALVIK_MINGW_DOCS /usr/share/doc)
configure_file(${CMAKE_SOURCE_DIR}/docs/README-windows.txt ${CMAKE_BINARY_DIR}/README-windows.txt @ONLY)
# The organiser's code-signing certificate, when given: the programs in the
# zip are signed with it. The password stays in its file.
set(TALVIK_SIGN_CERT "" CACHE FILEPATH "PKCS#12 code-signing certificate; empty: the programs are not signed")
set(TALVIK_SIGN_PASSWORD_FILE "" CACHE FILEPATH "A file whose first line is the certificate's password")
set(TALVIK_ZIP_SIGNING)
if(TALVIK_SIGN_CERT)
  if(NOT TALVIK_SIGN_PASSWORD_FILE)
    message(FATAL_ERROR "TALVIK_SIGN_CERT needs TALVIK_SIGN_PASSWORD_FILE, the file that holds its password")
  endif()
  set(TALVIK_ZIP_SIGNING COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/sign-windows.sh ${TALVIK_SIGN_CERT}
      ${TALVIK_SIGN_PASSWORD_FILE} ${TALVIK_ZIP_DIR}/talvik.exe ${TALVIK_ZIP_DIR}/talvik-pack.exe
      ${TALVIK_ZIP_DIR}/talvik-dev.exe)
endif()
# Rewritten only when the choice changes, so that the zip is made again then.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/zip-signing.txt CONTENT "${TALVIK_SIGN_CERT}\n")
add_custom_command(
  OUTPUT ${TALVIK_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TALVIK_ZIP_DIR}/licenses/mingw-w64 ${TALVIK_ZIP_DIR}/licenses/gcc
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:talvik> $<TARGET_FILE:talvik-pack> $<TARGET_FILE:talvik-dev>
          ${CMAKE_BINARY_DIR}/data_demo.bin ${TALVIK_ZIP_DIR}/
  ${TALVIK_ZIP_SIGNING}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/README-windows.txt ${TALVIK_ZIP_DIR}/
  COMMAND ${CMAKE_COMMAND} -DPREFIX=${TALVIK_MINGW_PREFIX} -DFONTS=${CMAKE_SOURCE_DIR}/demo/contest/fonts
          -DDEST=${TALVIK_ZIP_DIR}/licenses -P ${CMAKE_SOURCE_DIR}/cmake/ZipLicenses.cmake
  COMMAND ${CMAKE_COMMAND} -E copy ${TALVIK_MINGW_PREFIX}/versions.txt ${TALVIK_ZIP_DIR}/licenses/
  COMMAND ${CMAKE_COMMAND} -E copy ${TALVIK_MINGW_DOCS}/mingw-w64-common/copyright ${TALVIK_ZIP_DIR}/licenses/mingw-w64/
  COMMAND ${CMAKE_COMMAND} -E copy ${TALVIK_MINGW_DOCS}/gcc-mingw-w64-base/copyright ${TALVIK_ZIP_DIR}/licenses/gcc/
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
          ${CMAKE_COMMAND} -E tar cf ${TALVIK_ZIP} --format=zip ${TALVIK_ZIP_NAME}
  DEPENDS talvik talvik-pack talvik-dev demo_archive ${CMAKE_BINARY_DIR}/README-windows.txt
          ${CMAKE_SOURCE_DIR}/cmake/ZipLicenses.cmake ${CMAKE_BINARY_DIR}/zip-signing.txt
  COMMENT "Writing ${TALVIK_ZIP_NAME}.zip")
add_custom_target(windows_zip DEPENDS ${TALVIK_ZIP})
