#!/bin/sh
# Runs every fuzz target once over each file of its committed corpus. Exits non-zero when a
# target crashes, breaks an invariant or is missing. Usage: fuzz/replay.sh BUILD_DIR
set -u
if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR (configured with -DVELMORA_BUILD_FUZZ=ON and built)" >&2
    exit 2
fi
build=$1
here=$(cd "$(dirname "$0")" && pwd)
status=0
for target in hexfile sections ini codec simulator formats journal stamp sidecar state; do
    binary=$build/bin/fuzz_$target
    [ -x "$binary" ] || binary=$build/fuzz/fuzz_$target
    if [ ! -x "$binary" ]; then
        echo "replay: fuzz_$target not built in $build" >&2
        status=1
        continue
    fi
    # Files given by name are each run once; nothing is written back to the corpus.
    if find "$here/corpus/$target" -type f -exec "$binary" -rss_limit_mb=2048 {} + \
        >"$build/replay_$target.log" 2>&1; then
        echo "replay: fuzz_$target: $(find "$here/corpus/$target" -type f | wc -l) inputs pass"
    else
        echo "replay: fuzz_$target FAILED; its output:" >&2
        tail -n 40 "$build/replay_$target.log" >&2
        status=1
    fi
done
exit $status
