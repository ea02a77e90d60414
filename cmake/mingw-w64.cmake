# 64-bit Windows with Debian's mingw-w64 compiler, POSIX thread model (the one the shared Qt for
# Windows was built with: its DLLs and ours must share one C++ runtime). scripts/build-windows.sh
# hands this file to Qt's toolchain file through QT_CHAINLOAD_TOOLCHAIN_FILE, so the compiler is
# chosen here and not by a file inside the Qt tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# Libraries, headers and packages come from the mingw-w64 tree (and the Qt tree Qt's toolchain
# file adds), never from the Linux host; programs such as moc come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
