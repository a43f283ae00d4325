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
# pgp's tests once more on a German desktop: gpg and gpg1 then speak German, and pgp must decide by
# their status lines and error codes alone. The locale is made in the build tree (LOCPATH), so the
# system's locales stay as they are.
mkdir -p build/locale
localedef -i de_DE -f UTF-8 build/locale/de_DE.UTF-8 2>/dev/null || [ -e build/locale/de_DE.UTF-8 ]
german=$(LOCPATH="$PWD/build/locale" LC_ALL=de_DE.UTF-8 LANGUAGE=de gpg --help 2>&1 || true)
case "$german" in
    *"Unterstützte Verfahren"*) ;;
    *) echo "gpg does not speak German here (are locales and gnupg-l10n installed?)" >&2 && exit 1 ;;
esac
# Two at a time: these tests start a gpg-agent for nearly every pass phrase, and with four at once
# one signing run failed once, which could not be made to fail again.
LOCPATH="$PWD/build/locale" LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LANGUAGE=de \
    ctest --test-dir build -R '^pgp_' --output-on-failure -j2 --timeout 600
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
