#!/usr/bin/env bash
# Cross-builds velmora.exe and velmora-cli.exe for 64-bit Windows with Debian's mingw-w64
# compiler and the shared Qt for Windows, warnings as errors, and gathers them with the DLLs they
# need and the INI files in build-win/deploy; --package packs that folder as a zip and an NSIS
# installer (Velmora-<version>-win64.zip and .exe in build-win/); --tests also builds the pure
# layers' test programs against GoogleTest from Debian's sources (run under Wine by
# scripts/wine-tests.sh). Installs what is missing and unpacks Qt into build-win/ when it is not
# there yet. Exits non-zero on any failure.
#
#   scripts/build-windows.sh [--package] [--tests]
#
# VELMORA_WINDOWS_QT names the Qt archive (default: ../shared/windows/qt6.4.2-mingw64.tar.xz
# beside the checkout); VELMORA_WINDOWS_BUILD the build folder (default: build-win).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# xz-utils: tar unpacks the Qt archive through xz, which a minimal Debian does not have.
velmora_install cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev-tools xz-utils

package=no
tests=()
for option in "$@"; do
    case "$option" in
        --package) package=yes ;;
        --tests) tests=(-DVELMORA_BUILD_TESTS=ON) ;;
        *) echo "usage: scripts/build-windows.sh [--package] [--tests]" >&2; exit 2 ;;
    esac
done
[ $package = no ] || velmora_install nsis
[ ${#tests[@]} -eq 0 ] || velmora_install googletest
build="${VELMORA_WINDOWS_BUILD:-$VELMORA_ROOT/build-win}"
archive="${VELMORA_WINDOWS_QT:-$VELMORA_ROOT/../shared/windows/qt6.4.2-mingw64.tar.xz}"
qt="$build/qt/qt6-mingw64"

# The host tools (moc, uic, rcc) are Debian's and must be the same Qt version as the archive.
host_version="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
case "$host_version" in
    6.4.2*) ;;
    *) echo "qt6-base-dev-tools is $host_version; the shared Qt for Windows is 6.4.2" >&2; exit 1 ;;
esac

if [ ! -x "$qt/bin/qt-cmake" ]; then
    [ -f "$archive" ] || { echo "No Qt for Windows at $archive (set VELMORA_WINDOWS_QT)" >&2; exit 1; }
    echo "Unpacking $archive into $build/qt"
    rm -rf "$build/qt"
    mkdir -p "$build/qt"
    tar -C "$build/qt" -xJf "$archive"
fi

# ccache, where installed, makes a second build of the same sources quick.
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
"$qt/bin/qt-cmake" -S "$VELMORA_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "${launcher[@]}" --no-warn-unused-cli -DQT_HOST_PATH=/usr -DQT_CHAINLOAD_TOOLCHAIN_FILE="$VELMORA_ROOT/cmake/mingw-w64.cmake" \
    -DVELMORA_WERROR=ON "${tests[@]}" >/dev/null
# With the tests on, everything the build knows: the two programs and the test programs.
targets=(--target velmora velmora-cli)
[ ${#tests[@]} -eq 0 ] || targets=()
cmake --build "$build" -j "$(nproc)" "${targets[@]}"

# The folder a Windows user runs the programs from: the executables, the INI files and only the
# DLLs they load (windeployqt does not run in a cross build).
rm -rf "$build/deploy"
cmake --install "$build" --prefix "$build/deploy" --strip >/dev/null
echo "Windows programs in $build/deploy:"
(cd "$build/deploy" && find . -type f | sort | sed 's|^\./|  |')
if [ $package = yes ]; then
    (cd "$build" && cpack -G "ZIP;NSIS" | grep generated)
fi
