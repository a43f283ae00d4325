#!/bin/sh
# Creates a self-contained demo PGP directory for Vurd: pubring.pgp and secring.pgp with two own keys,
# two other people's keys with signatures, and a config.txt. Uses our `pgp` program throughout.
#   scripts/make-demo-keys.sh PGPDIR [PATH-TO-pgp]
# The demo keys are protected by the pass phrase printed at the end (for the demo directory only).
set -eu
DIR=${1:?usage: make-demo-keys.sh PGPDIR [PATH-TO-pgp]}
PGP=${2:-${PGP:-$(dirname "$0")/../build/bin/pgp}}
PASS="vurd demo"
[ -x "$PGP" ] || { echo "make-demo-keys: no pgp program at $PGP (give its path as the second argument)" >&2; exit 1; }
[ -e "$DIR/pubring.pgp" ] && { echo "make-demo-keys: $DIR already holds key rings" >&2; exit 1; }
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)
chmod 700 "$DIR"
printf 'default-cache-ttl 0\nmax-cache-ttl 0\n' > "$DIR/gpg-agent.conf"
printf 'language=en\r\nverbose=on\r\nCompletes_Needed=1\r\nMarginals_Needed=2\r\nCert_Depth=4\r\n' > "$DIR/config.txt"
OTHERS=$(mktemp -d)
trap 'GNUPGHOME= gpgconf --homedir "$OTHERS" --kill gpg-agent 2>/dev/null; rm -rf "$OTHERS"' EXIT
chmod 700 "$OTHERS"
unset GNUPGHOME
export PGPPASS="$PASS"

keyid() {  # the six-digit ID of the key whose user ID contains $2, from the listing of ring $1
    "$PGP" -kv "$2" "$1" 2>/dev/null | awk '/^(pub|sec) /{print substr($0, 11, 6); exit}'
}
gen() {  # PGPDIR "user ID"; pgp's questions and notes are kept back and shown only on failure
    if ! echo "$2" | PGPPATH="$1" "$PGP" -kg 1024 17 >"$OTHERS/gen.log" 2>&1; then
        cat "$OTHERS/gen.log" >&2
        exit 1
    fi
}

gen "$DIR" "Demo User <demo@example.org>"
gen "$DIR" "Demo Second Key <demo2@example.org>"
gen "$OTHERS" "Alice Example <alice@example.org>"
gen "$OTHERS" "Bob Example <bob@example.org>"
A=$(keyid "$OTHERS/pubring.pgp" alice)
B=$(keyid "$OTHERS/pubring.pgp" bob)
# Alice certifies Bob before their keys are handed over.
PGPPATH="$OTHERS" "$PGP" -ks 0x$B -u 0x$A "$OTHERS/pubring.pgp" +force=on >/dev/null 2>&1
PGPPATH="$OTHERS" "$PGP" -kxa 0x$A "$OTHERS/alice.asc" "$OTHERS/pubring.pgp" 2>/dev/null
PGPPATH="$OTHERS" "$PGP" -kxa 0x$B "$OTHERS/bob.asc" "$OTHERS/pubring.pgp" 2>/dev/null
export PGPPATH="$DIR"
"$PGP" -ka "$OTHERS/alice.asc" "$DIR/pubring.pgp" 2>/dev/null
"$PGP" -ka "$OTHERS/bob.asc" "$DIR/pubring.pgp" 2>/dev/null
U=$(keyid "$DIR/secring.pgp" demo@)
"$PGP" -ks 0x$A -u 0x$U "$DIR/pubring.pgp" +force=on >/dev/null 2>&1
printf 'MyName=0x%s\r\n' "$U" >> "$DIR/config.txt"
GNUPGHOME= gpgconf --homedir "$DIR" --kill gpg-agent 2>/dev/null || true
echo "Demo PGP directory: $DIR (own keys 0x$U and 0x$(keyid "$DIR/secring.pgp" demo2@), others 0x$A and 0x$B)"
echo "Pass phrase of the demo keys: $PASS"
