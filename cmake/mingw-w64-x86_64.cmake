# Cross-build for 64-bit Windows with Debian's MinGW-w64 (packages
# g++-mingw-w64-x86-64-posix and binutils-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix flavour of the compiler is the one whose C++ library has
# std::thread; the command does not need it, but programs on the library may.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VOSSEL_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${VOSSEL_MINGW_TRIPLET}-g++-posix ${VOSSEL_MINGW_TRIPLET}-g++
             REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${VOSSEL_MINGW_TRIPLET}-gcc-posix ${VOSSEL_MINGW_TRIPLET}-gcc)
find_program(CMAKE_RC_COMPILER NAMES ${VOSSEL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VOSSEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs here run under wine (Debian's wine64), for the tests.
find_program(VOSSEL_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(VOSSEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VOSSEL_WINE})
endif()
