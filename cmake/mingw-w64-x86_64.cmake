# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix
# thread model, which std::thread and GoogleTest need). Libraries are taken
# from TALVIK_MINGW_PREFIX (what scripts/build-mingw-deps.sh built) and from
# the toolchain's own folder (zlib), never from the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALVIK_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALVIK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVIK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVIK_MINGW_HOST}-windres)
set(CMAKE_AR ${TALVIK_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TALVIK_MINGW_HOST}-ranlib CACHE FILEPATH "")

# The prefix travels through the environment too: CMake reads this file
# again for every check it compiles, where cache entries are not seen.
if(TALVIK_MINGW_PREFIX)
  set(ENV{TALVIK_MINGW_PREFIX} "${TALVIK_MINGW_PREFIX}")
elseif(DEFINED ENV{TALVIK_MINGW_PREFIX})
  set(TALVIK_MINGW_PREFIX "$ENV{TALVIK_MINGW_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TALVIK_MINGW_HOST} ${TALVIK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks only at the cross-built libraries.
if(TALVIK_MINGW_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${TALVIK_MINGW_PREFIX}/lib/pkgconfig:/usr/${TALVIK_MINGW_HOST}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Test programs run under Wine.
find_program(TALVIK_WINE NAMES wine64 wine)
if(TALVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVIK_WINE})
endif()
