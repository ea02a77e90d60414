# Shared by the Wine scripts: a fresh headless prefix, velmora-sim on pseudo-terminals, and COM
# numbers mapped to them through the registry only.
#
# Wine gives every COM number the registry does not name to a host /dev/ttyS* device, which on a
# machine running as root can be a real port or the console: a script opens only the numbers it
# maps here. Links made by hand in dosdevices/ would be rewritten at Wine's next start.

# wine_prefix DIR: a fresh, headless 64-bit prefix in DIR. Debian's wine64 lives in /usr/lib/wine.
wine_prefix() {
    export PATH="/usr/lib/wine:$PATH"
    export WINEPREFIX="$1" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    rm -rf "$WINEPREFIX"
    wine64 wineboot --init
}

wine_pids=()
wine_cleanup() {
    for pid in "${wine_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wineserver -k >/dev/null 2>&1 || true
}

# start_sim SIM OUTDIR NAME ARGS...: starts the simulator SIM; its device path lands in the
# variable NAME.
start_sim() {
    local sim="$1" dir="$2" name="$3"; shift 3
    rm -f "$dir/$name.out"
    "$sim" "$@" >"$dir/$name.out" 2>&1 &
    wine_pids+=($!)
    local waited=0
    until [ -s "$dir/$name.out" ]; do
        kill -0 "${wine_pids[-1]}" 2>/dev/null || { cat "$dir/$name.out" >&2; exit 1; }
        [ $waited -lt 1000 ] || { echo "velmora-sim printed no device path" >&2; exit 1; }
        sleep 0.01; waited=$((waited + 1))
    done
    until [ "$(wc -l <"$dir/$name.out")" -ge 1 ]; do sleep 0.01; done
    printf -v "$name" '%s' "$(head -n 1 "$dir/$name.out")"
    [[ "${!name}" == /dev/* ]] || { echo "velmora-sim printed \"${!name}\"" >&2; exit 1; }
}

# map_ports COMn=DEVICE...: the registry's mapping, read at the next start of the server, and
# checked in dosdevices/ once Wine has laid it out.
map_ports() {
    local pair
    for pair in "$@"; do
        wine64 reg add 'HKLM\Software\Wine\Ports' /v "${pair%%=*}" /t REG_SZ /d "${pair#*=}" /f \
            >/dev/null
        echo "${pair%%=*} -> ${pair#*=}"
    done
    wineserver -k
    wineserver -w
    wine64 reg query 'HKLM\Software\Wine\Ports' >/dev/null
    for pair in "$@"; do
        local port="${pair%%=*}" link
        link="$(readlink "$WINEPREFIX/dosdevices/${port,,}" || true)"
        [ "$link" = "${pair#*=}" ] || { echo "$port maps to \"$link\"" >&2; exit 1; }
    done
}

# windows_path PATH: the Unix path as Wine's Z: drive shows it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
