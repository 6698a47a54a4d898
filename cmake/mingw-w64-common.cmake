# What the MinGW-w64 toolchain files share; each sets TALVIK_MINGW_HOST,
# CMAKE_SYSTEM_PROCESSOR and maybe TALVIK_ARCH_FLAGS
# (code generation), then includes this file.
# The posix thread model is the one std::thread and GoogleTest need.
# Libraries are taken from TALVIK_MINGW_PREFIX (what
# scripts/build-mingw-deps.sh built) and from the toolchain's own folder
# (zlib), never from the build machine.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TALVIK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVIK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TALVIK_MINGW_HOST}-windres)
if(TALVIK_ARCH_FLAGS)
  set(CMAKE_C_FLAGS_INIT "${TALVIK_ARCH_FLAGS}")
  set(CMAKE_CXX_FLAGS_INIT "${TALVIK_ARCH_FLAGS}")
endif()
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

# The build's programs (test programs, the packer that packs the demo) run
# under Wine, in a prefix of the build's own.
find_program(TALVIK_WINE NAMES wine)
if(TALVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix ${CMAKE_SYSTEM_PROCESSOR})
endif()
