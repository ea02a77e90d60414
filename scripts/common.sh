# Shared set-up of the run and test commands: install what is missing, configure, build.
set -euo pipefail
VELMORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VELMORA_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libpq-dev
                  libgtest-dev fonts-dejavu-core fonts-liberation2 srecord)

# velmora_install_packages [PACKAGE...]: the build's packages and these, where missing.
velmora_install_packages() {
    velmora_install "${VELMORA_PACKAGES[@]}" "$@"
}

# velmora_install PACKAGE...: these Debian packages where missing, as root or through sudo.
velmora_install() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing Debian packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "These Debian packages are missing: ${missing[*]}" >&2
            echo "Install them as root (apt-get install ${missing[*]}) and run this command again." >&2
            exit 1
        fi
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# velmora_build DIR [TARGET...]: configure, then build the targets (all when none given). Options
# for the configure come from the array VELMORA_CMAKE_OPTIONS when it is set.
velmora_build() {
    local dir="$1"; shift
    cmake -S "$VELMORA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        ${VELMORA_CMAKE_OPTIONS[@]+"${VELMORA_CMAKE_OPTIONS[@]}"} >/dev/null
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}
