#!/bin/sh
# Builds the libFuzzer targets with clang in build/fuzz and runs each one for
# a while (default 10 seconds).  Usage: scripts/fuzz.sh [seconds]
# Each run starts from the committed seeds of fuzz/corpus/<target> (see
# fuzz/corpus/README.md). libFuzzer writes new inputs into the first corpus
# folder it is given, so that is a fresh build/fuzz/corpus/<target>, emptied
# at every run, and the seed folder comes second and is only read. A crash
# leaves its input in build/fuzz/artifacts and makes the script fail. The
# targets run inside build/fuzz, so nothing libFuzzer writes lands in the
# source tree.
# FUZZ_TARGET_SECONDS="name=seconds ..." gives single targets a longer run
# (never a shorter one than the rest).
set -eu

SECONDS_PER_TARGET=${1:-10}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build/fuzz"
JOBS=${JOBS:-4}

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_SANITIZE=ON -DZOLT_FUZZ=ON \
    -DZOLT_TESTS=OFF -DZOLT_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" --target fuzz_targets -j "$JOBS"

mkdir -p "$BUILD/artifacts"
status=0
for target in "$BUILD"/fuzz/*_fuzz; do
    name=$(basename "$target")
    corpus="$BUILD/corpus/$name"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    set -- "$corpus"
    if [ -d "$ROOT/fuzz/corpus/$name" ]; then
        set -- "$corpus" "$ROOT/fuzz/corpus/$name"
    fi
    seconds=$SECONDS_PER_TARGET
    for pair in ${FUZZ_TARGET_SECONDS:-}; do
        if [ "${pair%%=*}" = "$name" ] && [ "${pair#*=}" -gt "$seconds" ]; then
            seconds=${pair#*=}
        fi
    done
    echo "== $name: $seconds s"
    if ! (cd "$BUILD" && "$target" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$BUILD/artifacts/$name-" "$@") \
            2>"$BUILD/$name.log"; then
        echo "$name found a fault; see $BUILD/$name.log and $BUILD/artifacts" >&2
        tail -n 40 "$BUILD/$name.log" >&2
        status=1
    else
        grep -E '^INFO: seed corpus|^stat::number_of_executed_units' "$BUILD/$name.log" || true
    fi
done
exit $status
