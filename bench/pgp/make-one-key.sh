#!/usr/bin/env bash
# One new Ed25519 key (a Curve25519 subkey beside it), certified by a key that is, or is about to
# be, in the ring of a PGP directory, for the measurements of a change of the ring:
#   bench/pgp/make-one-key.sh DIR OUT
# DIR is only read. The key is made in a throw-away GnuPG home (OUT/home, its gpg-agent ended at
# the end) and written armored into OUT/one.asc; OUT/one.keyid holds its 16-digit key ID and
# OUT/one.fpr its fingerprint. The certifier is the first own key of DIR (secring.pgp, its secret
# in DIR/private-keys-v1.d) when DIR has its secret; else a new key made in the same home, written
# into OUT/signer.asc, which the caller adds to its copy of the ring before the listing that the
# change follows. Prints "signer=own FPR" or "signer=added FPR".
set -euo pipefail
DIR=${1:?usage: make-one-key.sh DIR OUT}
OUT=${2:?usage: make-one-key.sh DIR OUT}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
H=$OUT/home
rm -rf "$H"
mkdir -m 700 "$H"
printf 'default-cache-ttl 0\nmax-cache-ttl 0\n' >"$H/gpg-agent.conf"
trap 'gpgconf --homedir "$H" --kill all 2>/dev/null || true' EXIT
g() { gpg --homedir "$H" --batch --no-tty --yes --pinentry-mode loopback --passphrase '' \
          --trust-model always "$@"; }
first_fpr() { awk -F: '$1 == "pub" || $1 == "sec" { p = 1 } $1 == "fpr" && p { print $10; exit }'; }
if [ -s "$DIR/secring.pgp" ] && [ -n "$(ls -A "$DIR/private-keys-v1.d" 2>/dev/null)" ]; then
    kind=own
    cp "$DIR/secring.pgp" "$H/own.pgp"
    cp -a "$DIR/private-keys-v1.d/." "$H/private-keys-v1.d/" 2>/dev/null ||
        { mkdir -m 700 "$H/private-keys-v1.d"; cp -a "$DIR/private-keys-v1.d/." "$H/private-keys-v1.d/"; }
    g --no-default-keyring --keyring "$H/own.pgp" --export | g --import 2>/dev/null
    signer=$(g --with-colons --list-secret-keys | first_fpr)
else
    kind=added
    g --quick-gen-key "Bench Signer <signer@example.org>" ed25519 sign,cert never 2>/dev/null
    signer=$(g --with-colons --list-keys "=Bench Signer <signer@example.org>" | first_fpr)
    g --armor --export "$signer" >"$OUT/signer.asc"
fi
[ -n "$signer" ] || { echo "make-one-key: no certifying key in $DIR or $H" >&2; exit 1; }
g --quick-gen-key "Bench Added <added@example.org>" ed25519 sign,cert never 2>/dev/null
fpr=$(g --with-colons --list-keys "=Bench Added <added@example.org>" | first_fpr)
g --quick-add-key "$fpr" cv25519 encr never 2>/dev/null
g -u "$signer" --quick-sign-key "$fpr" >/dev/null 2>&1
g --with-colons --list-sigs "$fpr" | grep -q "^sig:[^:]*:[^:]*:[^:]*:${signer: -16}:" ||
    { echo "make-one-key: ${signer: -16} did not certify the new key (is its secret protected?)" >&2; exit 1; }
g --armor --export "$fpr" >"$OUT/one.asc"
echo "$fpr" >"$OUT/one.fpr"
echo "${fpr: -16}" >"$OUT/one.keyid"
echo "signer=$kind $signer"
