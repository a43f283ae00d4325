#!/usr/bin/env bash
# Draws the desktop icons in every hicolor size from assets/vurd.svg into assets/icons/:
#   scripts/make-icons.sh
# The PNG files are kept in the tree, so building and installing need no SVG renderer. Run it
# again after a change to assets/vurd.svg and commit the result.
set -euo pipefail
cd "$(dirname "$0")/.."
VURD_DEPS_EXTRA="librsvg2-bin ${VURD_DEPS_EXTRA:-}" scripts/install-deps.sh

for size in 16 22 24 32 48 64 128 256; do
    dir=assets/icons/${size}x${size}
    mkdir -p "$dir"
    rsvg-convert --width "$size" --height "$size" --format png --output "$dir/vurd.png" assets/vurd.svg
done
echo "Icons written to assets/icons/."
