# cmake -DPREFIX=<MinGW prefix> -DFONTS=<demo fonts folder> -DDEST=<zip's licenses folder> -P ZipLicenses.cmake
# The licences folder of the Windows zip: one folder per library of the
# prefix, a name given twice in different case (SDL's own install beside
# ours) kept once, as Windows' file names ignore case; Lua's licence as
# the comment at the end of lua.h states it; the demo's fonts' licences.
cmake_minimum_required(VERSION 3.18)
file(GLOB names RELATIVE ${PREFIX}/share/licenses ${PREFIX}/share/licenses/*)
list(SORT names)
# Lower-case names first: those are the ones the dependency build writes.
set(ordered)
foreach(name ${names})
  string(TOLOWER "${name}" lower)
  if(name STREQUAL lower)
    list(PREPEND ordered ${name})
  else()
    list(APPEND ordered ${name})
  endif()
endforeach()
set(taken)
foreach(name ${ordered})
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST taken)
    list(APPEND taken ${lower})
    file(COPY ${PREFIX}/share/licenses/${name} DESTINATION ${DEST})
  endif()
endforeach()

# The licence block closing lua.h: "* Copyright (C) 1994-..." to "* SOFTWARE.".
file(STRINGS ${PREFIX}/include/lua.h lines)
set(text "")
set(inside FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\* Copyright \\(C\\) 1994")
    set(inside TRUE)
  endif()
  if(inside)
    string(REGEX REPLACE "^\\* ?" "" line "${line}")
    string(APPEND text "${line}\n")
    if(line MATCHES "SOFTWARE\\.$")
      break()
    endif()
  endif()
endforeach()
if(NOT text MATCHES "Permission is hereby granted" OR NOT text MATCHES "SOFTWARE\\.\n$")
  message(FATAL_ERROR "no licence text at the end of ${PREFIX}/include/lua.h")
endif()
file(WRITE ${DEST}/lua5.2/lua-license.txt "${text}")

# The demonstration archive carries these fonts.
file(COPY ${FONTS}/Lato-LICENSE.txt DESTINATION ${DEST}/lato-font)
file(COPY ${FONTS}/DejaVu-LICENSE.txt DESTINATION ${DEST}/dejavu-fonts)
