#!/usr/bin/env bash
# Compiles the Windows half of the serial layer with Debian's mingw-w64 cross compiler, warnings
# as errors, and links both halves into a DLL so a member the Win32 half lacks fails here and not
# on a Windows machine. Installs the compiler when it is missing. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

CXX=x86_64-w64-mingw32-g++-posix
PACKAGE=g++-mingw-w64-x86-64-posix

if ! command -v "$CXX" >/dev/null 2>&1; then
    echo "Installing $PACKAGE"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "$CXX is missing: install $PACKAGE as root and run this again." >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "$PACKAGE"
fi

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
flags=(-std=c++17 -Wall -Wextra -Werror -Isrc)
for level in -O0 -O2; do
    for source in src/uCOMPort.cpp src/uCOMPort_win32.cpp; do
        echo "$CXX $level ${flags[*]} -c $source"
        "$CXX" "$level" "${flags[@]}" -c "$source" -o "$out/$(basename "$source" .cpp)$level.o"
    done
    # A DLL may leave no symbol unresolved.
    "$CXX" -shared -static-libgcc -static-libstdc++ "$out/uCOMPort$level.o" \
        "$out/uCOMPort_win32$level.o" -o "$out/serial$level.dll"
done
echo "Windows serial layer: compiles and links."
