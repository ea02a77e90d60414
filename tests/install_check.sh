#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix (an installation must not depend on
# where it was made) and starts the installed programs: velmora-cli lists a chip that only the
# installed device.ini holds, and the window shows the title that only the installed language.ini
# holds. The window runs on a virtual X display, where its title can be read back; without
# xvfb-run and xdotool that part is skipped (exit 77) after the rest has passed.
# usage: install_check.sh BUILD_DIR BINDIR DATADIR VERSION
set -euo pipefail
build="$1" bindir="$2" datadir="$3" version="$4"
work="$(mktemp -d "$build/install-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for program in velmora velmora-cli velmora-sim; do
    [ -x "$work/prefix/$bindir/$program" ] || fail "$bindir/$program is not installed"
done
[ -z "$(find "$work/prefix/$bindir" -name '*.ini')" ] || fail "configuration files in $bindir"
data="$work/prefix/$datadir/velmora"
[ -f "$data/device.ini" ] && [ -f "$data/language.ini" ] || fail "no data in $datadir/velmora"

# Marks only the installed copies carry.
printf '\n[24C99-installed-copy]\nsize=64\nE2=1\nE1=1\nE0=1\nbanksize=8\n' >>"$data/device.ini"
sed -i '0,/^Titel=.*/s//Titel=Velmora installed copy/' "$data/language.ini"

mv "$work/prefix" "$work/moved"
bin="$work/moved/$bindir"
# An empty user folder, so no catalogue of the user's own takes part.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"

for program in velmora velmora-cli velmora-sim; do
    # --version needs no display.
    out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/$program" --version)"
    [ "$out" = "$program $version" ] || fail "$program --version printed \"$out\""
done

out="$("$bin/velmora-cli" devices)" || fail "velmora-cli devices failed: $out"
grep -q '24C99-installed-copy' <<<"$out" || fail "velmora-cli did not read the installed device.ini: $out"
echo "velmora-cli read $datadir/velmora/device.ini of the moved installation"

if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
    echo "SKIP: the window part needs xvfb-run and xdotool (apt-get install xvfb xauth xdotool)"
    exit 77
fi
# The window runs until its title shows up; xdotool waits for that event (--sync).
env -u QT_QPA_PLATFORM xvfb-run -a bash -c '
    "$1" & pid=$!
    timeout 120 xdotool search --sync --name "Velmora installed copy" >/dev/null
    rc=$?
    kill "$pid"; wait "$pid" 2>/dev/null
    exit $rc' _ "$bin/velmora" || fail "the window did not show the installed language.ini's title"
echo "the window showed the title of $datadir/velmora/language.ini"
