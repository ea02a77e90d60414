#!/usr/bin/env bash
# Runs the Win32 half of the serial layer: the serial and protocol tests that need no Qt, built
# with the mingw-w64 cross compiler (-static, GoogleTest from Debian's sources), under Wine against
# velmora-sim on pseudo-terminals. Installs what is missing. Exits non-zero on any failure.
#
# Wine gives every COM number the registry does not name to a host /dev/ttyS* device, which on a
# machine running as root can be a real port or the console: the tests open only the numbers this
# script maps in the registry, plus, for "port absent", one that is neither mapped nor present.
# Links made by hand in dosdevices/ would be rewritten at Wine's next start.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
velmora_install_packages wine64 g++-mingw-w64-x86-64-posix googletest

CXX=x86_64-w64-mingw32-g++-posix
build="$VELMORA_ROOT/build-wine"
mkdir -p "$build"
velmora_build "$VELMORA_ROOT/build" velmora-sim
sim="$VELMORA_ROOT/build/bin/velmora-sim"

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

# A fresh, headless 64-bit prefix in the build folder. Debian's wine64 lives in /usr/lib/wine.
export PATH="/usr/lib/wine:$PATH"
export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -rf "$WINEPREFIX"
wine64 wineboot --init

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

# start_sim NAME ARGS...: starts a simulator; its device path lands in the variable NAME.
start_sim() {
    local name="$1"; shift
    rm -f "$build/$name.out"
    "$sim" "$@" >"$build/$name.out" 2>&1 &
    pids+=($!)
    local waited=0
    until [ -s "$build/$name.out" ]; do
        kill -0 "${pids[-1]}" 2>/dev/null || { cat "$build/$name.out" >&2; exit 1; }
        [ $waited -lt 1000 ] || { echo "velmora-sim printed no device path" >&2; exit 1; }
        sleep 0.01; waited=$((waited + 1))
    done
    until [ "$(wc -l <"$build/$name.out")" -ge 1 ]; do sleep 0.01; done
    printf -v "$name" '%s' "$(head -n 1 "$build/$name.out")"
    [[ "${!name}" == /dev/* ]] || { echo "velmora-sim printed \"${!name}\"" >&2; exit 1; }
}
rm -f "$build/sim.log"
start_sim normal --size 8192 --log "$build/sim.log"
start_sim silent --silent
start_sim failing --error-at 2
ports=(COM1 COM2 COM3)
devices=("$normal" "$silent" "$failing")
for i in 0 1 2; do
    wine64 reg add 'HKLM\Software\Wine\Ports' /v "${ports[$i]}" /t REG_SZ /d "${devices[$i]}" /f \
        >/dev/null
    echo "${ports[$i]} -> ${devices[$i]}"
done
# The next start of the server reads the mapping.
wineserver -k
wineserver -w

# Starting Wine again lays out dosdevices/: our three ports, then the host's serial devices on the
# next free numbers. "Absent" is a number that names nothing there.
wine64 reg query 'HKLM\Software\Wine\Ports' >/dev/null
for i in 0 1 2; do
    link="$(readlink "$WINEPREFIX/dosdevices/${ports[$i],,}" || true)"
    [ "$link" = "${devices[$i]}" ] || { echo "${ports[$i]} maps to \"$link\"" >&2; exit 1; }
done
absent=""
for n in 4 5 6 7 8 9; do
    if [ ! -e "$WINEPREFIX/dosdevices/com$n" ] && [ ! -L "$WINEPREFIX/dosdevices/com$n" ]; then
        absent="COM$n"
        break
    fi
done
echo "host serial devices in Wine: $(cd "$WINEPREFIX/dosdevices" && ls -d com* | tr '\n' ' ')"

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
export VELMORA_WINE_COM=COM1 VELMORA_WINE_SILENT_COM=COM2 VELMORA_WINE_ERROR_COM=COM3
export VELMORA_WINE_ABSENT_COM="$absent"
VELMORA_WINE_LOG="$(windows_path "$build/sim.log")"
export VELMORA_WINE_LOG
timeout 600 wine64 "$build/test_comport_win32.exe" \
    "--gtest_output=xml:$(windows_path "$build/test_comport_win32.xml")"
echo "Win32 serial tests under Wine: passed."
