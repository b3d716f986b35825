# SPDX-License-Identifier: MIT
# A build for another Linux architecture with Debian's cross compilers
# (g++-TRIPLE), its programs run under qemu-user: tools/ci-cross passes
#   -DCMAKE_TOOLCHAIN_FILE=cmake/cross-linux.cmake -DSERVDB_CROSS_TRIPLE=s390x-linux-gnu
#   -DSERVDB_CROSS_PREFIX=DIR
# The target's C library lives in /usr/TRIPLE, where qemu finds its loader;
# SERVDB_CROSS_PREFIX, where libraries built for the target are installed
# (GoogleTest), is searched as well.
if(NOT SERVDB_CROSS_TRIPLE)
  message(FATAL_ERROR "SERVDB_CROSS_TRIPLE names the target, e.g. s390x-linux-gnu")
endif()
# Try-compiles configure a project of their own: the triple goes along.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SERVDB_CROSS_TRIPLE SERVDB_CROSS_PREFIX)
string(REGEX REPLACE "-.*" "" arch "${SERVDB_CROSS_TRIPLE}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${arch})
set(CMAKE_C_COMPILER ${SERVDB_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${SERVDB_CROSS_TRIPLE}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${arch} -L /usr/${SERVDB_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${SERVDB_CROSS_TRIPLE} ${SERVDB_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
