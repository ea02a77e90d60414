#!/usr/bin/env bash
# clang-tidy with the committed .clang-tidy over every .cpp under src/, cli/ and sim/ that this
# system compiles (the _win32 files are the cross build's), in parallel; fails on any finding.
# Usage: scripts/tidy.sh [BUILD_FOLDER] (default build/, the one scripts/test builds). A folder
# not yet configured is configured; the headers uic and moc write are made, as the window's
# sources include them, but findings in them do not count (.clang-tidy's HeaderFilterRegex).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
velmora_install clang-tidy
build="$(realpath -m "${1:-$VELMORA_ROOT/build}")"

# CMakeLists.txt has CMake write compile_commands.json on every configure.
if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S "$VELMORA_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The *_autogen targets run uic and moc alone, not the compiler.
generated=()
for t in $(cmake --build "$build" --target help | sed -n 's/^\([A-Za-z0-9_]*_autogen\): .*/\1/p')
do
    generated+=(--target "$t")
done
[ ${#generated[@]} -eq 0 ] || cmake --build "$build" "${generated[@]}" >/dev/null

# The folder must compile every source this system builds: one configured without the window
# would leave src/gui out without a word.
cd "$VELMORA_ROOT"
missing=()
for f in $(git ls-files 'src/*.cpp' 'cli/*.cpp' 'sim/*.cpp' | grep -v '_win32\.cpp$'); do
    grep -qF "\"file\": \"$VELMORA_ROOT/$f\"" "$build/compile_commands.json" || missing+=("$f")
done
if [ ${#missing[@]} -ne 0 ]; then
    echo "tidy: $build does not compile ${missing[*]}; configure it with the defaults" >&2
    exit 1
fi

# The findings only: run-clang-tidy also echoes each file's command, and clang-tidy counts the
# warnings it kept quiet in headers that are not ours.
root_re="$(printf '%s' "$VELMORA_ROOT" | sed 's/[][\.*^$+?(){}|]/\\&/g')"
if ! run-clang-tidy -quiet -p "$build" -j "$(nproc)" "^$root_re/(src|cli|sim)/.*\.cpp\$" 2>&1 |
    { grep -v -e '^clang-tidy' -e '^[0-9]* warnings\? generated\.$' || true; }; then
    echo "tidy: the findings above break the house rules in .clang-tidy" >&2
    exit 1
fi
echo "tidy: no finding in $(grep -c "\"file\": \"$VELMORA_ROOT/\(src\|cli\|sim\)/" \
    "$build/compile_commands.json") files"
