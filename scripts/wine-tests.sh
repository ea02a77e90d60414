#!/usr/bin/env bash
# Runs under Wine the pure layers' test programs (formats, text and INI files, options, frames and
# ranges), cross-built by scripts/build-windows.sh --tests, and the Win32 half of the serial layer:
# the serial and protocol tests that need no Qt, built with the mingw-w64 cross compiler (-static,
# GoogleTest from Debian's sources), against velmora-sim on pseudo-terminals. Installs what is
# missing. Exits non-zero on any failure.
# The tests open only the numbers this script maps in the registry (see wine-common.sh), plus, for
# "port absent", one that is neither mapped nor present.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$VELMORA_ROOT/scripts/wine-common.sh"
velmora_install_packages wine64 g++-mingw-w64-x86-64-posix googletest

CXX=x86_64-w64-mingw32-g++-posix
build="$VELMORA_ROOT/build-wine"
mkdir -p "$build"
velmora_build "$VELMORA_ROOT/build" velmora-sim
sim="$VELMORA_ROOT/build/bin/velmora-sim"
bash "$VELMORA_ROOT/scripts/build-windows.sh" --tests
windows_build="${VELMORA_WINDOWS_BUILD:-$VELMORA_ROOT/build-win}"

# GoogleTest once per build folder; it is not our code, so no -Werror.
gtest=/usr/src/googletest/googletest
if [ ! -f "$build/gtest.a" ]; then
    echo "Building GoogleTest with $CXX"
    for unit in gtest-all gtest_main; do
        "$CXX" -std=c++17 -O2 -I"$gtest/include" -I"$gtest" -c "$gtest/src/$unit.cc" \
            -o "$build/$unit.o"
    done
    x86_64-w64-mingw32-ar rcs "$build/gtest.a" "$build/gtest-all.o" "$build/gtest_main.o"
fi
echo "Building test_comport_win32.exe"
cd "$VELMORA_ROOT"
"$CXX" -std=c++17 -O2 -Wall -Wextra -Werror -Isrc/text -Isrc/serial -Isrc/protocol -Isim \
    -I"$gtest/include" \
    tests/test_comport_win32.cpp src/serial/uCOMPort.cpp src/serial/uCOMPort_win32.cpp src/protocol/Protocol.cpp \
    "$build/gtest.a" -static -o "$build/test_comport_win32.exe"

trap wine_cleanup EXIT
wine_prefix "$build/wineprefix"

# One ctest entry per test program, each run through wine64 (the programs' emulator), with the
# DLLs of Qt and of the compiler's runtime from the Qt tree.
WINEPATH="$(windows_path "$windows_build/qt/qt6-mingw64/bin")" \
    ctest --test-dir "$windows_build" --output-on-failure --timeout 600
echo "Pure layers' tests under Wine: passed."
rm -f "$build/sim.log"
start_sim "$sim" "$build" normal --size 8192 --log "$build/sim.log"
start_sim "$sim" "$build" silent --silent
start_sim "$sim" "$build" failing --error-at 2
map_ports "COM1=$normal" "COM2=$silent" "COM3=$failing"

# Wine laid out dosdevices/ with our three ports, then the host's serial devices on the next free
# numbers. "Absent" is a number that names nothing there.
absent=""
for n in 4 5 6 7 8 9; do
    if [ ! -e "$WINEPREFIX/dosdevices/com$n" ] && [ ! -L "$WINEPREFIX/dosdevices/com$n" ]; then
        absent="COM$n"
        break
    fi
done
echo "host serial devices in Wine: $(cd "$WINEPREFIX/dosdevices" && ls -d com* | tr '\n' ' ')"

export VELMORA_WINE_COM=COM1 VELMORA_WINE_SILENT_COM=COM2 VELMORA_WINE_ERROR_COM=COM3
export VELMORA_WINE_ABSENT_COM="$absent"
VELMORA_WINE_LOG="$(windows_path "$build/sim.log")"
export VELMORA_WINE_LOG
timeout 600 wine64 "$build/test_comport_win32.exe" \
    "--gtest_output=xml:$(windows_path "$build/test_comport_win32.xml")"
echo "Win32 serial tests under Wine: passed."
