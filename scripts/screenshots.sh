#!/usr/bin/env bash
# Regenerates the pictures in docs/ (main-window.png, options-menu.png, key-details.png,
# console.png, key-generation.png) by running the X11 end-to-end suite against a build on its own
# X server (Xvfb); your display, keys and settings are not touched. The pictures are replaced
# only when every scenario of the suite has passed.
#   scripts/screenshots.sh [BUILD-DIR]     (default: build; configured and built when needed)
# Needs xvfb, xterm, xdotool, xclip, x11-utils and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
for tool in import convert Xvfb xdotool xclip xterm; do
    command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (Debian packages xvfb xterm xdotool xclip imagemagick)" >&2; exit 1; }
done

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$jobs" --target vurd vurd-batch pgp vurd_data

shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
if ! VURD_X11_SHOTS="$shots" bash tests/x11/run.sh "$build/bin/vurd" "$build/bin/pgp"; then
    echo "screenshots: the X11 suite failed; docs/ left as it was" >&2
    exit 1
fi
mkdir -p docs
for f in "$shots"/*.png; do
    cp "$f" docs/
    echo "docs/$(basename "$f")"
done
