# Builds for another Linux processor with Debian's cross compiler for CORVALE_CROSS_TRIPLET (as
# aarch64-linux-gnu), against the libraries unpacked from that architecture's Debian packages into
# CORVALE_CROSS_ROOT, and runs what it built under qemu-user. Everything is linked statically, so
# that the emulator needs none of that architecture's shared libraries.
foreach(variable CORVALE_CROSS_TRIPLET CORVALE_CROSS_ROOT CORVALE_CROSS_EMULATOR)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} must be set to build with ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()
# The toolchain file is read again for every check CMake compiles; these carry the settings there.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  CORVALE_CROSS_TRIPLET CORVALE_CROSS_ROOT CORVALE_CROSS_EMULATOR)

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${CORVALE_CROSS_TRIPLET}")
set(CMAKE_CXX_COMPILER ${CORVALE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CORVALE_CROSS_TRIPLET})
set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVALE_CROSS_EMULATOR})
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# A static program cannot load libraries of its own: libacl and libattr are linked in.
set(CORVALE_STATIC_PROGRAM ON)

set(CMAKE_FIND_ROOT_PATH ${CORVALE_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} ${CORVALE_CROSS_ROOT}/usr/lib/${CORVALE_CROSS_TRIPLET}/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CORVALE_CROSS_ROOT})
