#!/usr/bin/env bash
# Installs what is needed, builds Vurd and starts it on a demo PGP directory inside the build
# tree. PGPPATH, GNUPGHOME, TEMP and the configuration directory all point into build/demo, so
# your own keys and settings are never touched.
set -euo pipefail
start_dir=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target vurd vurd-batch pgp vurd_data

demo="$root/build/demo"
mkdir -p "$demo/tmp" "$demo/config"
chmod 700 "$demo" "$demo/tmp"
if [ ! -e "$demo/pgp/pubring.pgp" ]; then
    scripts/make-demo-keys.sh "$demo/pgp" "$root/build/bin/pgp"
fi
ln -sfn "$root/build/bin/pgp" "$demo/pgp/pgp"

export PGPPATH="$demo/pgp" GNUPGHOME="$demo/pgp" TEMP="$demo/tmp" XDG_CONFIG_HOME="$demo/config"
# Vurd starts where you are, so its file dialogs open among your files.
cd "$start_dir"
exec "$root/build/bin/vurd" "$@"
