#!/usr/bin/env bash
# Installs the Windows build (scripts/build-windows.sh --package) silently into a fresh Wine
# prefix and runs the installed programs under Wine. velmora-cli.exe against velmora-sim: 4 KiB
# written, read back and verified with exact data through files with non-ASCII names, an existing
# file replaced, exit code 3 with its message when the adapter is silent, and Ctrl+C (Wine turns
# SIGINT into the console's Ctrl+C event) ending a read with exit code 130 once the adapter's
# stream is over. velmora.exe opens its window on Xvfb and, closed, leaves its six settings in the
# registry as REG_DWORD values. Installs what is missing. Exits non-zero on any failure.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$VELMORA_ROOT/scripts/wine-common.sh"
velmora_install_packages wine64 xvfb xdotool

bash "$VELMORA_ROOT/scripts/build-windows.sh" --package
build="${VELMORA_WINDOWS_BUILD:-$VELMORA_ROOT/build-win}"
velmora_build "$VELMORA_ROOT/build" velmora-sim
sim="$VELMORA_ROOT/build/bin/velmora-sim"

work="$build/wine-run"
rm -rf "$work"
mkdir -p "$work"
trap wine_cleanup EXIT
wine_prefix "$work/wineprefix"
fail() { echo "FAILED: $*" >&2; exit 1; }

# The installer as a user runs it, silently: into Program Files, with a Start-menu entry for the
# window and an uninstaller.
installer="$(ls "$build"/Velmora-*-win64.exe)"
timeout 300 wine64 "$installer" /S || fail "the installer failed"
installed="$WINEPREFIX/drive_c/Program Files/Velmora"
for file in velmora.exe velmora-cli.exe device.ini language.ini Qt6Core.dll Qt6Gui.dll \
    Qt6Widgets.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll Uninstall.exe; do
    [ -f "$installed/$file" ] || fail "the installer did not install $file"
done
[ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora/Velmora.lnk" ] ||
    fail "no Start-menu entry for the window"
echo "installed into C:\Program Files\Velmora: $(cd "$installed" && find . -type f | wc -l) files"
cli="$installed/velmora-cli.exe"

start_sim "$sim" "$work" normal --size 4096 --log "$work/sim.log"
start_sim "$sim" "$work" silent --silent
start_sim "$sim" "$work" paced --size 8192 --pace 19200 --log "$work/paced.log"
map_ports "COM1=$normal" "COM2=$silent" "COM3=$paced"

# run EXPECTED_CODE ARGS...: velmora-cli.exe under Wine in the work folder; its standard error
# lands in $work/err.
run() {
    local expected="$1"; shift
    local code=0
    (cd "$work" && LC_ALL=C.UTF-8 timeout 300 wine64 "$cli" "$@" 2>"$work/err") || code=$?
    echo "velmora-cli.exe $* -> $code"
    [ "$code" -eq "$expected" ] || { cat "$work/err" >&2; fail "exit code $code, not $expected"; }
}

# Names outside any ANSI code page reach the files only through the wide-character API.
input="Prüfmuster-Ωδ-数据.bin"
output="Auslese-Ωδ-数据.bin"
head -c 4096 /dev/urandom >"$work/$input"
common=(--port COM1 --device 24C32 --pins none --quiet)

run 0 "${common[@]}" write "$input"
run 0 "${common[@]}" read -o "$output"
cmp "$work/$input" "$work/$output" || fail "the bytes read back differ from those written"
run 0 "${common[@]}" verify "$input"

# An existing file is replaced whole, and no temporary file stays behind.
printf 'older and longer than nothing' >"$work/again.bin"
run 0 "${common[@]}" read --count 16 -o again.bin
cmp <(head -c 16 "$work/$input") "$work/again.bin" || fail "again.bin does not hold the 16 bytes"
leftovers="$(cd "$work" && ls -A | grep -E '\.bin\..' || true)"
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

# One byte changed in the file: verify finds it.
cp "$work/$input" "$work/changed.bin"
byte="$(od -An -tu1 -j1000 -N1 "$work/changed.bin" | tr -d ' ')"
printf "\\x$(printf %02x $((255 - byte)))" |
    dd of="$work/changed.bin" bs=1 seek=1000 conv=notrunc status=none
run 1 "${common[@]}" verify changed.bin

run 3 --port COM2 --device 24C32 --pins none --quiet crc --count 1
grep -q "did not answer" "$work/err" || { cat "$work/err" >&2; fail "no time-out message"; }

# Ctrl+C in the middle of a read of 8 KiB (4.3 s on the line): the read ends once the adapter has
# sent all it was asked for, so it is idle, and no file is written.
(cd "$work" && LC_ALL=C.UTF-8 exec wine64 "$cli" --port COM3 --device 24C64 --pins none \
    read -o stopped.bin 2>"$work/err") &
reader=$!
sent() { grep -c ' sent ' "$work/paced.log" 2>/dev/null || true; }
for _ in $(seq 600); do [ "$(sent)" -ge 1000 ] && break; sleep 0.1; done
[ "$(sent)" -ge 1000 ] || fail "the read under Wine did not start"
at="$(sent)"
kill -INT "$reader"
code=0
wait "$reader" || code=$?
echo "velmora-cli.exe read, Ctrl+C after $at of 8192 bytes -> $code"
[ "$code" -eq 130 ] || { cat "$work/err" >&2; fail "exit code $code, not 130"; }
grep -q "stopping once the exchange under way has ended" "$work/err" || fail "no stop message"
[ "$(sent)" -eq 8192 ] || fail "the adapter sent $(sent) bytes of 8192: the stream was cut"
[ ! -e "$work/stopped.bin" ] || fail "a stopped read wrote stopped.bin"
echo "velmora-cli.exe under Wine: passed."

# The window on a virtual display of its own; closed as Windows closes it (WM_CLOSE), it stores
# its settings.
rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.out" 2>&1 &
wine_pids+=($!)
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
display="$(head -n 1 "$work/display")"
[ -n "$display" ] || { cat "$work/xvfb.out" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$display"
# Wine's desktop process, started with the first program, keeps the display it found; the server
# ends first, so the window's start brings a desktop on Xvfb.
timeout 60 wineserver -w || fail "Wine did not end after velmora-cli.exe"
(cd "$work" && wine64 "$installed/velmora.exe" >"$work/window.out" 2>&1) &
window=$!
for _ in $(seq 600); do
    xdotool search --name '^Velmora$' >/dev/null 2>&1 && break
    kill -0 "$window" 2>/dev/null || { cat "$work/window.out" >&2; fail "velmora.exe ended"; }
    sleep 0.1
done
xdotool search --name '^Velmora$' >/dev/null 2>&1 || fail "the window did not appear"
echo "velmora.exe: its window \"Velmora\" is shown"
wine64 taskkill /im velmora.exe >/dev/null
timeout 60 tail --pid="$window" -f /dev/null || fail "velmora.exe did not end when closed"
# Each value by its exact name, ä included (the locale hands Wine the name as UTF-8).
for name in Comport E2 E1 E0 Gerät Sprache; do
    line="$(LC_ALL=C.UTF-8 wine64 reg query 'HKCU\Software\Quendrel\Velmora' /v "$name" |
        grep -a REG_ || true)"
    echo "  $name: REG_${line#*REG_}"
    [[ "$line" =~ REG_DWORD\ +0x[0-9a-f]+ ]] ||
        fail "$name is not a REG_DWORD value under HKCU\\Software\\Quendrel\\Velmora"
done
echo "velmora.exe under Wine: passed."
