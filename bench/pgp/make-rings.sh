#!/bin/sh
# Builds a benchmark PGP directory with N ed25519 keys and about 3 certifications per key:
# parallel homes each make their share of the keys (one gpg run) and certify them, then every
# home is exported and imported into OUTDIR/pubring.pgp.
#   bench/pgp/make-rings.sh N OUTDIR [HOMES]      e.g. 1000 /tmp/ring1k, 10000 /tmp/ring10k
set -eu
N=${1:?usage: make-rings.sh N OUTDIR [HOMES]}
OUT=${2:?usage: make-rings.sh N OUTDIR [HOMES]}
HOMES=${3:-4}
mkdir -p "$OUT"; chmod 700 "$OUT"
OUT=$(cd "$OUT" && pwd)
printf 'default-cache-ttl 0\nmax-cache-ttl 0\n' > "$OUT/gpg-agent.conf"
unset GNUPGHOME
make_home() {  # index count
    H="$OUT/home$1"; mkdir -p "$H"; chmod 700 "$H"
    i=0
    {
        while [ $i -lt $2 ]; do
            printf 'Key-Type: eddsa\nKey-Curve: ed25519\nKey-Usage: sign,cert\nSubkey-Type: ecdh\n'
            printf 'Subkey-Curve: cv25519\nSubkey-Usage: encrypt\nName-Real: Bench %s-%s\n' "$1" "$i"
            printf 'Name-Email: b%s-%s@example.org\nExpire-Date: 0\n%%no-protection\n%%commit\n' "$1" "$i"
            i=$((i + 1))
        done
    } > "$H/params"
    gpg --homedir "$H" --batch --quiet --gen-key "$H/params" 2>/dev/null
    gpg --homedir "$H" --with-colons --list-keys 2>/dev/null | awk -F: '/^fpr/ && !seen[$0]++ && prev=="pub"{print $10} {prev=$1}' > "$H/fprs"
    # Each key is certified by the three keys before it (in this home).
    awk 'NR>3{print a[(NR-1)%3], a[(NR-2)%3], a[(NR-3)%3], $0} {a[NR%3]=$0}' "$H/fprs" |
    while read s1 s2 s3 k; do
        gpg --homedir "$H" --batch --quiet --yes -u "$s1" -u "$s2" -u "$s3" --quick-sign-key "$k" >/dev/null 2>&1 || true
    done
    gpg --homedir "$H" --batch --export > "$H/export.pgp"
    gpgconf --homedir "$H" --kill gpg-agent 2>/dev/null || true
}
per=$(( (N + HOMES - 1) / HOMES ))
h=0
while [ $h -lt "$HOMES" ]; do make_home $h $per & h=$((h + 1)); done
wait
h=0
while [ $h -lt "$HOMES" ]; do
    gpg --homedir "$OUT" --batch --quiet --no-default-keyring --keyring "$OUT/pubring.pgp" \
        --trustdb-name "$OUT/pubring.trust" --import "$OUT/home$h/export.pgp" 2>/dev/null
    rm -rf "$OUT/home$h"
    h=$((h + 1))
done
printf 'language=en\r\nverbose=on\r\nCompletes_Needed=1\r\nMarginals_Needed=2\r\nCert_Depth=4\r\n' > "$OUT/config.txt"
gpgconf --homedir "$OUT" --kill gpg-agent 2>/dev/null || true
echo "$OUT/pubring.pgp"
