#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them, or all of them one after the other.
#   scripts/fuzz.sh NAME SECONDS     run fuzz target NAME (e.g. ini_store_fuzz) for SECONDS
#   scripts/fuzz.sh all SECONDS      run every target for SECONDS each
#   scripts/fuzz.sh list             name the targets
# New inputs are first collected in a scratch folder; only those that add coverage are merged
# into fuzz/corpus/NAME, so the stored corpus stays small. An input that crashes a target is
# kept under fuzz/findings/NAME/ and the script ends with status 1 after the last target.
# VURD_FUZZ_BUILD names the build folder (default build-fuzz), VURD_FUZZ_FLAGS adds libFuzzer flags.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

what=${1:-}
seconds=${2:-60}
if [ -z "$what" ]; then
    echo "usage: scripts/fuzz.sh NAME|all|list [SECONDS]" >&2
    exit 2
fi

targets=()
for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
if [ "$what" = list ]; then
    printf '%s\n' "${targets[@]}"
    exit 0
fi
if [ "$what" != all ]; then
    [ -d "fuzz/corpus/$what" ] || { echo "no fuzz target $what (no folder fuzz/corpus/$what)" >&2; exit 2; }
    targets=("$what")
fi

scripts/install-deps.sh
build=${VURD_FUZZ_BUILD:-$root/build-fuzz}
# Everything is compiled with coverage and the sanitizers, so that a target sees the branches of
# every library it links; the fuzz targets themselves add the libFuzzer driver.
instrument="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVURD_FUZZ=ON \
    -DVURD_BUILD_GUI=OFF -DVURD_BUILD_BENCH=OFF -DVURD_DIRS="src/runner/batch;src;src/pgp;fuzz" \
    -DCMAKE_CXX_FLAGS="$instrument" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 2 ] && jobs=2
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

failed=()
for name in "${targets[@]}"; do
    exe="$build/bin/$name"
    corpus="$root/fuzz/corpus/$name"
    findings="$root/fuzz/findings/$name"
    scratch=$(mktemp -d)
    mkdir -p "$findings"
    echo "== $name for ${seconds}s"
    status=0
    # The scratch folder comes first: new inputs go there, the stored corpus is only read.
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/" ${VURD_FUZZ_FLAGS:-} \
        "$scratch" "$corpus" || status=$?
    # Only inputs that reach new edges are kept (no hit counts, no value profile).
    "$exe" -merge=1 -use_counters=0 -use_value_profile=0 "$corpus" "$scratch" >/dev/null 2>&1 || true
    rm -rf "$scratch"
    rmdir "$findings" 2>/dev/null || true
    echo "== $name: $(find "$corpus" -type f | wc -l) inputs in fuzz/corpus/$name, status $status"
    [ "$status" -eq 0 ] || failed+=("$name")
done
rmdir fuzz/findings 2>/dev/null || true
if [ ${#failed[@]} -gt 0 ]; then
    echo "Findings (inputs under fuzz/findings/): ${failed[*]}" >&2
    exit 1
fi
