# Cross-compiling for 32-bit Windows with Debian's MinGW-w64: the shipped
# build, which runs on 32-bit and 64-bit Windows alike.
set(TALVIK_MINGW_HOST i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
# Floating point in SSE2, as on x86_64: x87 arithmetic rounds twice (to 64
# bits, then to 53), so scripts and pictures would not compute the same
# numbers as the other builds. Every processor that runs Windows 8 or later
# has SSE2. scripts/build-mingw-deps.sh reads this line too.
set(TALVIK_ARCH_FLAGS "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
