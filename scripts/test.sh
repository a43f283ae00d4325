#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
#   scripts/test.sh            the whole suite (plus a sanitizer build of the logic tests)
#   VURD_SKIP_SANITIZE=1 ...   without the sanitizer build
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
# The fault, hostile-name and permission tests once more as an ordinary user (skips with a notice).
tests/run-unprivileged.sh build

if [ -z "${VURD_SKIP_SANITIZE:-}" ]; then
    # The logic that reads outside input (listings, settings, batch lines, arguments) once more
    # under the address and undefined-behaviour sanitizers.
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVURD_SANITIZE=ON -DVURD_BUILD_GUI=OFF \
        -DVURD_BUILD_BENCH=OFF \
        -DVURD_DIRS="src/runner/batch;src;src/pgp;tests/support;tests/architecture;tests/core;tests/runner;tests/batch;tests/keys;tests/operations;tests/pgp;fuzz" \
        >/dev/null
    cmake --build build-sanitize -j"$jobs"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir build-sanitize --output-on-failure -j"$jobs" --timeout 600
fi
echo "All tests passed."
