#!/usr/bin/env bash
# bench/pgp/measure-after-add.sh [--rounds R] [--cpus A,B] PGP [PGP2 ...] -- DIR [DIR ...]
#
# The listing a user meets after each change of the ring: for each PGP directory DIR (made by
# bench/startup/make-rings.sh) and each PGP binary, DIR is copied (cp -a) to one path, listed once
# (`pgp -kvvc " " RING`: the first listing, measured, which fills the check cache), and then, R times
# (default 3), from that state: one new key added (`pgp -ka KEY RING`, not measured) and the ring
# listed again (measured). gpg's fastest listing of the same ring (`gpg --fast-list-mode --list-sigs`)
# is measured R times too. Each run goes through bench/pgp/listing_run.py (wall time, CPU of all its
# processes, the peak memory of each, summed, and the largest). Every listing after the add is
# compared with the first PGP's. --cpus: every measured command runs under taskset -c A,B (default all
# CPUs). Prints one line per measurement.
set -eEuo pipefail
trap 'echo "measure-after-add: failed at line $LINENO" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
ROUNDS=3 PIN=() PGPS=() DIRS=()
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) ROUNDS=${2:?}; shift 2 ;;
        --cpus) PIN=(taskset -c "${2:?}"); shift 2 ;;
        --) shift; DIRS=("$@"); break ;;
        *) PGPS+=("$1"); shift ;;
    esac
done
[ ${#PGPS[@]} -gt 0 ] && [ ${#DIRS[@]} -gt 0 ] || { sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2; }
W=$(mktemp -d "${TMPDIR:-/tmp}/after-add-XXXXXX")
trap 'rm -rf "$W"' EXIT
home=$W/keyhome && mkdir -m 700 "$home"
gpg --batch --homedir "$home" --passphrase '' --quick-gen-key 'Added Key <added@example.org>' ed25519 default never 2>/dev/null
gpg --homedir "$home" --armor --export >"$W/key.asc"
gpgconf --homedir "$home" --kill all 2>/dev/null || true
run() { python3 "$here/listing_run.py" run "$W/out" "$W/err" -- ${PIN[@]+"${PIN[@]}"} "$@"; }
for d in "${DIRS[@]}"; do
    keys=$(gpg --homedir "$d" --no-options --no-default-keyring --keyring "$d/pubring.pgp" --with-colons \
        --fast-list-mode --list-keys 2>/dev/null | grep -c '^pub' || true)
    for p in "${PGPS[@]}"; do
        rm -rf "$W/ring" "$W/state" && cp -a "$d" "$W/ring"
        export PGPPATH=$W/ring GNUPGHOME=$W/ring
        echo "$keys keys $p first: $(run "$p" -kvvc " " "$W/ring/pubring.pgp")"
        cp -a "$W/ring" "$W/state"
        for r in $(seq "$ROUNDS"); do
            rm -rf "$W/ring" && cp -a "$W/state" "$W/ring" && rm -f "$W/ring/pubring.listing"
            "$p" -ka "$W/key.asc" "$W/ring/pubring.pgp" </dev/null >/dev/null 2>&1
            echo "$keys keys $p after add: $(run "$p" -kvvc " " "$W/ring/pubring.pgp")"
            if [ "$p" = "${PGPS[0]}" ]; then cp "$W/out" "$W/reference"
            elif ! cmp -s "$W/out" "$W/reference"; then echo "  (listing differs from ${PGPS[0]}'s)"; fi
        done
        for r in $(seq "$ROUNDS"); do
            [ "$p" = "${PGPS[0]}" ] || break
            echo "$keys keys gpg fast list: $(run gpg --homedir "$W/ring" --no-options --no-default-keyring \
                --keyring "$W/ring/pubring.pgp" --trustdb-name "$W/ring/pubring.trust" --with-colons \
                --fast-list-mode --list-sigs)"
        done
    done
done
