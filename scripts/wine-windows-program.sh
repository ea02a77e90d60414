#!/usr/bin/env bash
# Installs the Windows build (scripts/build-windows.sh --package) silently into a fresh Wine
# prefix and runs the installed programs under Wine. velmora-cli.exe against velmora-sim: 4 KiB
# written, read back and verified with exact data through files with non-ASCII names, an existing
# file replaced, exit code 3 with its message when the adapter is silent, and Ctrl+C (Wine turns
# SIGINT into the console's Ctrl+C event) ending a read with exit code 130 once the adapter's
# stream is over; `ports` names the mapped port present and a free number missing, and opening that
# one fails as on Windows. velmora.exe opens its window on Xvfb with no settings stored, the 24C32
# is picked in its list, it connects to COM1, reads 16 bytes into its memo and saves them (driven
# with xdotool), and, closed, leaves its six settings in the registry as REG_DWORD values holding
# what it showed. Installs what is missing. Exits non-zero on any failure.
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
normal_pid="${wine_pids[-1]}"
start_sim "$sim" "$work" silent --silent
start_sim "$sim" "$work" paced --size 8192 --pace 19200 --log "$work/paced.log"
map_ports "COM1=$normal" "COM2=$silent" "COM3=$paced"

# run EXPECTED_CODE ARGS...: velmora-cli.exe under Wine in the work folder; its standard output
# lands in $work/out, its standard error in $work/err.
run() {
    local expected="$1"; shift
    local code=0
    (cd "$work" && LC_ALL=C.UTF-8 timeout 300 wine64 "$cli" "$@" >"$work/out" 2>"$work/err") ||
        code=$?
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

# Ports as Windows names them: the mapped COM1 present, a number Wine has no device for missing,
# and opening that one fails without the Linux mapping hint; an opened port is shown by its name.
absent=""
for n in 6 5 4; do
    [ -e "$WINEPREFIX/dosdevices/com$n" ] || [ -L "$WINEPREFIX/dosdevices/com$n" ] || absent="COM$n"
done
[ -n "$absent" ] || fail "Wine has a device for each of COM4 to COM6"
run 0 ports
tr -d '\r' <"$work/out" >"$work/ports"
grep -Eq '^COM1 +COM1 +present$' "$work/ports" || { cat "$work/ports" >&2; fail "COM1 not present"; }
grep -Eq "^$absent +$absent +missing\$" "$work/ports" || { cat "$work/ports" >&2; fail "$absent"; }
grep -Eq '^  COM1$' "$work/ports" || { cat "$work/ports" >&2; fail "COM1 not among the devices"; }
run 4 --port "$absent" --device 24C32 --pins none crc --count 1
grep -q "cannot open the port $absent: no such device" "$work/err" || fail "$(cat "$work/err")"
! grep -Eq 'Ports|dialout' "$work/err" || fail "a Linux hint: $(cat "$work/err")"
run 0 --port COM1 --device 24C32 --pins none crc --count 16
grep -q ', on COM1$' <(tr -d '\r' <"$work/err") || fail "COM1 not named as such: $(cat "$work/err")"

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

# The window on a virtual display of its own, driven as a user drives it: the 24C32 picked, it
# connects to COM1, reads 16 bytes of what the command line wrote into its memo and saves the
# memo; closed as Windows closes it (WM_CLOSE), it stores its settings.
rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.out" 2>&1 &
wine_pids+=($!)
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
display="$(head -n 1 "$work/display")"
[ -n "$display" ] || { cat "$work/xvfb.out" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$display"
# The window starts with no settings of its own, so the values found after it has closed are the
# ones it stored. (velmora-cli.exe has read the key, which leaves it there, empty.) The chip's
# place among device.ini's sections is the value it stores for it.
stored="$(LC_ALL=C.UTF-8 wine64 reg query 'HKCU\Software\Quendrel\Velmora' 2>/dev/null |
    grep -a REG_ || true)"
[ -z "$stored" ] || fail "settings stored before the window ever ran: $stored"
chip="$(tr -d '\r' <"$installed/device.ini" | grep '^\[' | grep -n -x -F '[24C32]' | cut -d: -f1)"
[ -n "$chip" ] || fail "no 24C32 in the installed device.ini"
german="$(tr -d '\r' <"$installed/language.ini" | grep '^\[' | grep -n -x -F '[Deutsch]' |
    cut -d: -f1)"
[ -n "$german" ] || fail "no Deutsch in the installed language.ini"
# Wine's desktop process, started with the first program, keeps the display it found; the server
# ends first, so the window's start brings a desktop on Xvfb.
timeout 60 wineserver -w || fail "Wine did not end after velmora-cli.exe"
(cd "$work" && wine64 "$installed/velmora.exe" >"$work/window.out" 2>&1) &
window=$!
# until_done WHAT COMMAND...: looks again every tenth of a second, for a minute at most.
until_done() {
    local what="$1"; shift
    for _ in $(seq 600); do
        "$@" && return 0
        kill -0 "$window" 2>/dev/null || { cat "$work/window.out" >&2; fail "velmora.exe ended"; }
        sleep 0.1
    done
    fail "$what"
}
# shown NAME: a window of that title is on the screen. Wine makes a program's X windows before it
# maps them, and a click or key sent to a window not yet mapped is lost.
shown() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
until_done "the window did not appear" shown Velmora
# sed, not head: a reader that stops early would end the writer with SIGPIPE, which pipefail
# makes the script's failure.
main="$(xdotool search --onlyvisible --name '^Velmora$' | sed -n 1p)"
echo "velmora.exe: its window \"Velmora\" is shown"
# click X Y: at the layout's own coordinates; without a window manager Wine draws no frame, so the
# X window is the window's client area.
click() { xdotool mousemove --window "$main" "$1" "$2" click 1; }
# The window holds COM1's device once connected, beside the simulator's own descriptor.
holds_com1() {
    [ -n "$(find /proc/[0-9]*/fd -lname "$normal" 2>/dev/null | grep -v "^/proc/$normal_pid/")" ]
}
sim_sent() { grep -c ' sent ' "$work/sim.log" || true; }
# A window of velmora.exe besides the main one is on the screen: a list's popup, the save dialog
# (which Wine shows untitled, while a hidden helper window of Qt's carries the title).
others_shown() {
    [ -n "$(xdotool search --onlyvisible --class '^velmora\.exe$' | grep -vx "$main")" ]
}

# The chip, as a user picks it: the list opened with a click, the name typed, Enter. It started
# on the first entry, so the 24C32 in the read's frame shows that the pick reached the window.
click 168 72 # EEPROM-Typ
until_done "the chip list did not open" others_shown
xdotool type 24C32
xdotool key Return
until_done "the chip list stayed open" eval '! others_shown'
click 476 40 # Öffnen
until_done "the window did not open COM1" holds_com1
before="$(sim_sent)"
click 157 116 # the Lesen page
click 164 168 && xdotool type 0 # from address
click 396 168 && xdotool type 16 # count
click 130 198 # Lesen
until_done "the adapter did not send 16 bytes" eval '[ "$(sim_sent)" -ge $((before + 16)) ]'
frame="$(grep ' recv ' "$work/sim.log" | tail -n 7 | cut -d' ' -f3 | tr '\n' ' ')"
# A0: no pins ticked; 20: the 24C32's page of 32 bytes (the 24C01 the window started on has 8).
[ "$frame" = "5C A0 20 00 00 00 10 " ] || fail "not a read of 16 at 0 from the 24C32: $frame"
expected="$(od -An -tx1 -N16 "$work/$input" | tr a-f A-F | xargs printf 'h%s ')"
sent_bytes="$(grep ' sent ' "$work/sim.log" | tail -n 16 | cut -d' ' -f3 | xargs printf 'h%s ')"
[ "$sent_bytes" = "$expected" ] || fail "the adapter sent $sent_bytes, not $expected"
# The message that the read is done, by its German title; Enter takes its OK.
done_title="$(sed -n 's/\r$//; s/^MsgTitel19=//p' "$installed/language.ini" | sed -n 1p)"
until_done "no \"$done_title\"" shown "$done_title"
xdotool key Return
until_done "\"$done_title\" stayed" eval '! shown "$done_title"'
# Speichern: the save dialog takes a full path.
click 402 198
until_done "no save dialog" others_shown
xdotool type "$(windows_path "$work/memo.hex")"
xdotool key Return
until_done "the memo was not saved" test -s "$work/memo.hex"
row="$(tr -d '\r' <"$work/memo.hex" | grep '^0000:' || true)"
[ "$row" = "0000:  ${expected% }" ] || fail "the memo holds \"$row\", not \"0000:  ${expected% }\""
echo "velmora.exe: read 16 bytes from COM1 into its memo and saved them: $row"
# A picture of the window for docs/, where the tools are at hand.
if command -v import >/dev/null 2>&1; then
    import -window "$main" "$work/window-wine.png" && echo "screenshot: $work/window-wine.png"
fi

wine64 taskkill /im velmora.exe >/dev/null
timeout 60 tail --pid="$window" -f /dev/null || fail "velmora.exe did not end when closed"
# Each value by its exact name, ä included (the locale hands Wine the name as UTF-8), holding what
# the window showed: COM1 connected, no pins (the frame's A0), the 24C32 picked, German (the title
# of its message).
for pair in Comport=0 E2=0 E1=0 E0=0 "Gerät=$((chip - 1))" "Sprache=$((german - 1))"; do
    name="${pair%%=*}"
    line="$(LC_ALL=C.UTF-8 wine64 reg query 'HKCU\Software\Quendrel\Velmora' /v "$name" |
        grep -a REG_ | tr -d '\r' || true)"
    echo "  $name: REG_${line#*REG_}"
    [[ "$line" =~ REG_DWORD\ +(0x[0-9a-f]+)$ ]] ||
        fail "$name is not a REG_DWORD value under HKCU\\Software\\Quendrel\\Velmora"
    [ $((BASH_REMATCH[1])) -eq "${pair#*=}" ] ||
        fail "$name is ${BASH_REMATCH[1]}, not ${pair#*=} as the window showed"
done
echo "velmora.exe under Wine: passed."
