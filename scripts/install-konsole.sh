#!/usr/bin/env bash
# Optional: installs konsole (KDE's terminal, about 110 packages and 136 MB with its frameworks),
# so that the terminal tests (tests/terminals) run a job in it too. Everything else comes from
# scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
VURD_DEPS_EXTRA="konsole${VURD_DEPS_EXTRA:+ $VURD_DEPS_EXTRA}" scripts/install-deps.sh
