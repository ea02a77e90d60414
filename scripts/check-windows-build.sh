#!/usr/bin/env bash
# Compiles the Windows halves of the serial layer and of the platform library (files, folders,
# processes) with Debian's mingw-w64 cross compiler, warnings as errors, and links them into a DLL so a
# member the Win32 half lacks fails here and not on a Windows machine. Installs the compiler when it is missing. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

CXX=x86_64-w64-mingw32-g++-posix
PACKAGE=g++-mingw-w64-x86-64-posix

source scripts/common.sh
command -v "$CXX" >/dev/null 2>&1 || velmora_install "$PACKAGE"

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
flags=(-std=c++17 -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wpedantic -Werror -Isrc/text -Isrc/serial
       -Isrc/platform)
for level in -O0 -O2; do
    sources=(src/serial/uCOMPort.cpp src/serial/uCOMPort_win32.cpp src/platform/FileError.cpp
             src/platform/Files_win32.cpp src/platform/Folders.cpp src/platform/Process.cpp
             src/platform/Process_win32.cpp)
    objects=()
    for source in "${sources[@]}"; do
        echo "$CXX $level ${flags[*]} -c $source"
        objects+=("$out/$(basename "$source" .cpp)$level.o")
        "$CXX" "$level" "${flags[@]}" -c "$source" -o "${objects[-1]}"
    done
    # A DLL may leave no symbol unresolved.
    "$CXX" -shared -static-libgcc -static-libstdc++ "${objects[@]}" -o "$out/serial$level.dll"
done
echo "Windows serial layer and platform library: compile and link."
