#!/bin/bash
# Encryption and decryption speed of `pgp -e` / `pgp -ea` / `pgp FILE.pgp -o OUT` against gpg's own
# run of the same operation, and the peak memory of armor splitting for a small and a large input.
#
#   measure-encrypt.sh PGP_PROGRAM [SIZES_MB] [RUNS]
#
# PGP_PROGRAM is the built pgp (e.g. build/bin/pgp). SIZES_MB defaults to "10 100", RUNS to 3
# (e.g. `measure-encrypt.sh build/bin/pgp 1024 3` for the 1 GB figures).
# Everything happens in a fresh temporary directory (removed at the end): a PGP directory with one
# 2048-bit RSA key made by `pgp -kg`, and random (incompressible) input files.
# gpg and pgp run alternately, RUNS times each; each figure is the median of its runs, wall clock and
# CPU (user + system, with the processes the command ran).
# gpg gets the same recipient and the same options pgp gives it: the same rings, trust database and
# trust model, binary or --armor output.
# Peak RSS is "Maximum resident set size" of /usr/bin/time -v: for pgp that is the largest of pgp
# and the gpg it runs (each process counted alone).
set -euo pipefail

PGP=$(realpath "${1:?usage: measure-encrypt.sh PGP_PROGRAM [SIZES_MB] [RUNS]}")
SIZES=${2:-"10 100"}
RUNS=${3:-3}

W=$(mktemp -d "${TMPDIR:-/tmp}/pgp-measure-XXXXXX")
trap 'gpgconf --homedir "$W/pgpdir" --kill gpg-agent 2>/dev/null || true; rm -rf "$W"' EXIT
export PGPPATH=$W/pgpdir PGPPASS=measure
unset GNUPGHOME
mkdir -m 700 "$PGPPATH"
printf 'default-cache-ttl 0\nmax-cache-ttl 0\n' >"$PGPPATH/gpg-agent.conf"
echo 'Measure <measure@example.org>' | "$PGP" -kg 2048 >/dev/null 2>&1
FPR=$(gpg --homedir "$PGPPATH" --no-default-keyring --keyring "$PGPPATH/pubring.pgp" \
    --trustdb-name "$PGPPATH/pubring.trust" --with-colons --list-keys 2>/dev/null |
    awk -F: '/^fpr:/ { print $10; exit }')
ID=0x${FPR:34:6}

GPG=(gpg --homedir "$PGPPATH" --batch --no-greeting --no-default-keyring
    --keyring "$PGPPATH/pubring.pgp" --keyring "$PGPPATH/secring.pgp"
    --trustdb-name "$PGPPATH/pubring.trust" --trust-model pgp --yes)

# pair GPG_OUT PGP_OUT :: GPG COMMAND... :: PGP COMMAND...: runs the two commands alternately RUNS
# times (so that a change of load on the machine hits both alike, the output removed before each
# run) and prints "gpgwall gpgcpu pgpwall pgpcpu", each the median in seconds; cpu is user + system
# time of the command and the processes it ran.
pair() {
    local gout=$1 pout=$2
    shift 3
    local g=() p=()
    while [ "$1" != :: ]; do g+=("$1"); shift; done
    shift
    p=("$@")
    : >"$W/g.times"
    : >"$W/p.times"
    for ((i = 0; i < RUNS; i++)); do
        rm -f "$gout" "$pout"
        /usr/bin/time -a -o "$W/g.times" -f '%e %U %S' "${g[@]}" >/dev/null 2>&1
        [ -s "$gout" ] || { echo "no output from: ${g[*]}" >&2; exit 1; }
        /usr/bin/time -a -o "$W/p.times" -f '%e %U %S' "${p[@]}" >/dev/null 2>&1
        [ -s "$pout" ] || { echo "no output from: ${p[*]}" >&2; exit 1; }
    done
    local mid=$(((RUNS + 1) / 2)) f
    for f in g p; do
        printf '%s %s ' "$(awk '{ print $1 }' "$W/$f.times" | sort -n | sed -n "${mid}p")" \
            "$(awk '{ printf "%.2f\n", $2 + $3 }' "$W/$f.times" | sort -n | sed -n "${mid}p")"
    done
    echo
}

# peak OUTPUT COMMAND...: maximum resident set size in MB.
peak() {
    local out=$1
    shift
    rm -f "$out"
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident set size/ { printf "%.1f", $6 / 1024 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "gpg $(gpg --version | head -1 | awk '{ print $3 }'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Input | Operation | gpg wall | pgp wall | pgp/gpg wall | gpg CPU | pgp CPU | pgp/gpg CPU |"
echo "|---|---|---|---|---|---|---|---|"
row() {
    local r
    read -r -a r <<<"$3"
    echo "| $1 | $2 | ${r[0]} s | ${r[2]} s | $(ratio "${r[2]}" "${r[0]}") | ${r[1]} s | ${r[3]} s |" \
        "$(ratio "${r[3]}" "${r[1]}") |"
}
for mb in $SIZES; do
    IN=$W/in$mb.bin
    head -c "$((mb * 1024 * 1024))" /dev/urandom >"$IN"
    row "$mb MB" "-e" "$(pair "$W/g.pgp" "$IN.pgp" \
        :: "${GPG[@]}" --output "$W/g.pgp" --recipient "$FPR" --encrypt -- "$IN" \
        :: "$PGP" -e "$IN" "$ID")"
    row "$mb MB" "decrypt" "$(pair "$W/g.dec" "$W/p.dec" \
        :: "${GPG[@]}" --pinentry-mode loopback --passphrase "$PGPPASS" --output "$W/g.dec" --decrypt -- "$IN.pgp" \
        :: "$PGP" "$IN.pgp" -o "$W/p.dec")"
    rm -f "$W/g.dec" "$W/p.dec"
    for lines in 0 720; do
        row "$mb MB" "-ea +armorlines=$lines" "$(pair "$W/g.asc" "$IN.asc" \
            :: "${GPG[@]}" --output "$W/g.asc" --armor --recipient "$FPR" --encrypt -- "$IN" \
            :: "$PGP" -ea "+armorlines=$lines" "$IN" "$ID")"
    done
done
echo
echo "| Input | Peak RSS gpg --armor -e | pgp -ea +armorlines=720 | parts |"
echo "|---|---|---|---|"
for mb in $SIZES; do
    IN=$W/in$mb.bin
    g=$(peak "$W/g.asc" "${GPG[@]}" --output "$W/g.asc" --armor --recipient "$FPR" --encrypt -- "$IN")
    p=$(peak "$IN.asc" "$PGP" -ea +armorlines=720 "$IN" "$ID")
    parts=$(grep -c '^-----BEGIN PGP MESSAGE, PART' "$IN.asc" || true)
    echo "| $mb MB | $g MB | $p MB | $parts |"
done
