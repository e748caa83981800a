#!/bin/sh
# Builds the fuzz targets with clang-14 and runs each one from its seed
# corpus for FUZZ_SECONDS (default 30) seconds. Fails on any crash, leak or
# sanitizer report; the input that caused it is left in the build folder.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${FUZZ_BUILD:-$ROOT/build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-30}

CC=clang-14 CXX=clang++-14 cmake -S "$ROOT/fuzz" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j4

status=0
for t in bmp pgm ini kpf bus_scan flash_text quill_args register_field config_image pairs sim_config \
        file_names; do
    work=$(mktemp -d)
    # Seeds sit in corpus/<name>/, or beside a target kept in its own folder.
    seeds="$ROOT/fuzz/corpus/$t"
    [ -d "$seeds" ] || seeds="$ROOT/fuzz/$t/corpus"
    cp "$seeds/"* "$work/"
    echo "== fuzz_$t for ${SECONDS_EACH}s"
    if ! "$BUILD/bin/fuzz_$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
            -max_len=8192 -print_final_stats=1 -artifact_prefix="$BUILD/crash-$t-" "$work" \
            >"$BUILD/fuzz_$t.log" 2>&1; then
        echo "fuzz_$t FAILED; see $BUILD/fuzz_$t.log"
        tail -40 "$BUILD/fuzz_$t.log"
        status=1
    else
        grep -E 'stat::number_of_executed_units' "$BUILD/fuzz_$t.log" || true
    fi
    rm -rf "$work"
done
exit $status
