#!/usr/bin/env bash
# Builds the Debian package velmora_<version>_<arch>.deb in build-deb/ and checks it: its control
# data and file list, the desktop entry, the AppStream data and lintian (errors fail, warnings are
# listed). With --install it also installs the package on this machine (apt-get install ./...)
# and runs the installed velmora-cli from /usr/bin against /usr/share/velmora.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install=false
[ "${1:-}" = "--install" ] && install=true
# dpkg-dev and file: CPack computes the package's dependencies with dpkg-shlibdeps, finding the
# programs with file.
velmora_install_packages dpkg-dev file desktop-file-utils appstream lintian

build="$VELMORA_ROOT/build-deb"
[ -f "$build/build.ninja" ] ||
    cmake -S "$VELMORA_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVELMORA_BUILD_TESTS=OFF >/dev/null
rm -f "$build"/velmora_*.deb
cmake --build "$build" -j "$(nproc)" --target package
deb="$(ls "$build"/velmora_*.deb)"
echo "== $deb"
dpkg-deb --info "$deb"
contents="$(dpkg-deb --contents "$deb")"
echo "$contents"
for path in ./usr/bin/velmora ./usr/bin/velmora-cli ./usr/bin/velmora-sim \
    ./usr/share/velmora/device.ini ./usr/share/velmora/language.ini \
    ./usr/share/applications/velmora.desktop ./usr/share/metainfo/io.velmora.Velmora.metainfo.xml \
    ./usr/share/icons/hicolor/scalable/apps/velmora.svg \
    ./usr/share/icons/hicolor/48x48/apps/velmora.png \
    ./usr/share/icons/hicolor/128x128/apps/velmora.png \
    ./usr/share/man/man1/velmora.1.gz ./usr/share/man/man1/velmora-cli.1.gz \
    ./usr/share/man/man1/velmora-sim.1.gz ./usr/share/doc/velmora/README.Debian \
    ./usr/share/doc/velmora/copyright ./usr/share/doc/velmora/changelog.gz; do
    grep -qE " $path\$" <<<"$contents" || { echo "missing from the package: $path" >&2; exit 1; }
done
if grep -qE ' \./usr/bin/.*\.ini$|udev' <<<"$contents"; then
    echo "the package holds configuration files in /usr/bin or a udev rule" >&2
    exit 1
fi

unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/velmora.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/io.velmora.Velmora.metainfo.xml"
echo "== lintian"
# lintian refuses to run as root without this flag; errors fail the build, warnings are shown.
lintian_flags=(--info --display-info)
[ "$(id -u)" -ne 0 ] || lintian_flags+=(--allow-root)
report="$(lintian "${lintian_flags[@]}" "$deb" 2>&1 || true)"
echo "${report:-no lintian tags}"
if grep -q '^E: ' <<<"$report"; then
    echo "lintian reports errors" >&2
    exit 1
fi

if $install; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    (cd "$build" && "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq "./$(basename "$deb")")
    [ "$(command -v velmora-cli)" = /usr/bin/velmora-cli ] || { echo "velmora-cli is not /usr/bin/velmora-cli" >&2; exit 1; }
    /usr/bin/velmora-cli --version
    # An empty user folder: the catalogue must come from /usr/share/velmora.
    export XDG_CONFIG_HOME="$unpacked/config"
    mkdir -p "$XDG_CONFIG_HOME"
    /usr/bin/velmora-cli devices
    /usr/bin/velmora --version
    /usr/bin/velmora-sim --version
fi
echo "Debian package: built and checked."
