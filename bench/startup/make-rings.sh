#!/bin/sh
# A PGP directory for the start-up measurement, laid out as our pgp expects it:
#   pubring.pgp  N other people's ed25519 keys, each certified by exactly three others, plus the
#                public parts of the own keys;
#   secring.pgp  OWN unprotected own keys (secret parts in private-keys-v1.d);
#   pgp          a link to our pgp program; config.txt with the job configuration's lines.
#   bench/startup/make-rings.sh N OUTDIR PGP-PROGRAM [OWN] [HOMES]   (OWN 2, HOMES 4)
# The keys are made in HOMES parallel GnuPG homes, one gpg run each; every key is certified by
# the three keys before it in its home (wrapping round), with the trust database left alone
# (--trust-model always --no-auto-check-trustdb: checking it after each certification made a
# 10,000-key ring take hours). The homes' exports are then joined into one keybox by
# packets-to-keybox.py (gpg's import into one keybox rewrites the file for every key: minutes for
# 10,000 keys, hours for 100,000). RING=packets keeps pubring.pgp as the exports one after the
# other (a key ring of packets). An interrupted run goes on where it stopped: a home that holds
# all its keys is not made again.
set -eu
N=${1:?usage: make-rings.sh N OUTDIR PGP-PROGRAM [OWN] [HOMES]}
OUT=${2:?usage: make-rings.sh N OUTDIR PGP-PROGRAM [OWN] [HOMES]}
PGP=${3:?usage: make-rings.sh N OUTDIR PGP-PROGRAM [OWN] [HOMES]}
OWN=${4:-2}
HOMES=${5:-4}
[ -e "$OUT/secring.pgp" ] && { echo "make-rings: $OUT already holds key rings" >&2; exit 1; }
mkdir -p "$OUT"; chmod 700 "$OUT"
OUT=$(cd "$OUT" && pwd)
printf 'default-cache-ttl 0\nmax-cache-ttl 0\n' > "$OUT/gpg-agent.conf"
unset GNUPGHOME
FAST="--batch --quiet --trust-model always --no-auto-check-trustdb"

make_home() {  # index count
    H="$OUT/home$1"; mkdir -p "$H"; chmod 700 "$H"
    if [ ! -s "$H/fprs" ] || [ "$(wc -l < "$H/fprs")" -ne "$2" ]; then
        rm -f "$H/pubring.kbx" "$H/fprs"
        i=0
        while [ $i -lt "$2" ]; do
            printf 'Key-Type: eddsa\nKey-Curve: ed25519\nKey-Usage: sign,cert\nSubkey-Type: ecdh\n'
            printf 'Subkey-Curve: cv25519\nSubkey-Usage: encrypt\nName-Real: Bench %s-%s\n' "$1" "$i"
            printf 'Name-Email: b%s-%s@example.org\nExpire-Date: 0\n%%no-protection\n%%commit\n' "$1" "$i"
            i=$((i + 1))
        done > "$H/params"
        gpg --homedir "$H" $FAST --gen-key "$H/params" 2>/dev/null
        gpg --homedir "$H" $FAST --with-colons --list-keys 2>/dev/null |
            awk -F: 'prev=="pub" && $1=="fpr" {print $10} {prev=$1}' > "$H/fprs"
    fi
    awk '{f[NR]=$0} END{for (i = 1; i <= NR; i++) {
            a = (i + NR - 2) % NR + 1; b = (i + NR - 3) % NR + 1; c = (i + NR - 4) % NR + 1
            print f[a], f[b], f[c], f[i] }}' "$H/fprs" |
    while read -r s1 s2 s3 k; do
        gpg --homedir "$H" $FAST --yes -u "$s1" -u "$s2" -u "$s3" --quick-sign-key "$k" >/dev/null 2>&1 || true
    done
    gpg --homedir "$H" $FAST --export > "$H/export.pgp"
    gpgconf --homedir "$H" --kill gpg-agent 2>/dev/null || true
}
per=$(( (N + HOMES - 1) / HOMES ))
h=0
while [ $h -lt "$HOMES" ]; do
    c=$per; [ $((h * per + c)) -gt "$N" ] && c=$((N - h * per))
    make_home $h $c &
    h=$((h + 1))
done
wait
g() { gpg --homedir "$OUT" $FAST --no-default-keyring "$@"; }
rm -f "$OUT/pubring.pgp" "$OUT/exports.pgp"
h=0
while [ $h -lt "$HOMES" ]; do
    cat "$OUT/home$h/export.pgp" >> "$OUT/exports.pgp"
    rm -rf "$OUT/home$h"
    h=$((h + 1))
done
if [ "${RING:-keybox}" = packets ]; then
    mv "$OUT/exports.pgp" "$OUT/pubring.pgp"
else
    python3 "$(dirname "$0")/packets-to-keybox.py" "$OUT/exports.pgp" "$OUT/pubring.pgp" >/dev/null
    rm -f "$OUT/exports.pgp"
fi
i=1
while [ "$i" -le "$OWN" ]; do
    g --keyring "$OUT/secring.pgp" --trustdb-name "$OUT/secring.trust" --passphrase '' \
      --quick-gen-key "Bench Own $i <own$i@example.org>" future-default default never 2>/dev/null
    i=$((i + 1))
done
g --keyring "$OUT/secring.pgp" --trustdb-name "$OUT/secring.trust" --export |
    g --keyring "$OUT/pubring.pgp" --trustdb-name "$OUT/pubring.trust" --import 2>/dev/null
rm -f "$OUT/pubring.pgp~" "$OUT/secring.pgp~"
printf 'language=en\r\nverbose=on\r\nCompletes_Needed=1\r\nMarginals_Needed=2\r\nCert_Depth=4\r\n' > "$OUT/config.txt"
ln -sf "$PGP" "$OUT/pgp"
gpgconf --homedir "$OUT" --kill gpg-agent 2>/dev/null || true
echo "$OUT"
