#!/usr/bin/env bash
# How long pgp takes to look a key up (-kf) and to refresh a ring of 1,000 keys (-ku) against a local
# SKS key server, in a network namespace with only the loopback interface.
#   bench/pgp/measure-lookup.sh PATH-TO-pgp [KEYS]
# Makes KEYS (default 1000) Ed25519 keys with stock gpg, loads them into a fresh SKS database (sks build
# from one dump file), adds them to a ring with pgp -ka, then times: lookups by key ID and by mail
# address (median of 5 each), and -ku of the whole ring (median of 3: nothing changed, then the same
# after 10 keys got a new user ID on the server).
# Then one key into a large ring (RING_KEYS keys, default 10000; 0 leaves this out): pgp -ka of one key
# file against gpg --import of it, and pgp -kf of one key from the server (+force=on, so that it is
# added) against gpg --recv-keys of it, each run into a fresh copy of the same ring, pgp and gpg taking
# turns (median of 5 each). The ring is made with make-ed25519-ring.py (keys certified by three others)
# as a keybox, or copied from the PGP directory LOOKUP_BENCH_RING (its pubring.pgp and pubring.trust;
# the directory itself is never changed). pgp's time includes starting and ending its own dirmngr and
# gpg-agent; gpg's daemons are ended after its time is taken.
#   RING_KEYS=10000 LOOKUP_BENCH_RING=/some/pgpdir bench/pgp/measure-lookup.sh build/bin/pgp 20
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
PGP=$(readlink -f "${1:?usage: measure-lookup.sh PATH-TO-pgp [KEYS]}")
N=${2:-1000}
if [ "${LOOKUP_BENCH_INSIDE:-}" != 1 ]; then
    RING_KEYS=${RING_KEYS:-10000} LOOKUP_BENCH_RING=${LOOKUP_BENCH_RING:-} LOOKUP_BENCH_INSIDE=1 \
        exec "$root/tests/pgp/lookup/private_net.sh" bash "$0" "$PGP" "$N"
fi
W=$(mktemp -d "${TMPDIR:-/tmp}/vurd-lookup-bench-XXXXXX")
SKS_PID=
cleanup() {
    [ -n "$SKS_PID" ] && kill "$SKS_PID" 2>/dev/null && wait "$SKS_PID" 2>/dev/null
    gpgconf --homedir "$W/world" --kill all 2>/dev/null || true
    rm -rf "$W"
}
trap cleanup EXIT
mkdir -m 700 "$W/world" "$W/pgp"
g() { gpg --homedir "$W/world" --batch --no-tty --pinentry-mode loopback --passphrase '' "$@"; }
now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "making $N keys ..."
for i in $(seq 1 "$N"); do
    printf '%%no-protection\nKey-Type: eddsa\nKey-Curve: ed25519\nName-Real: Bench User %d\nName-Email: user%d@bench.example\nExpire-Date: 0\n%%commit\n' "$i" "$i"
done >"$W/params"
g --gen-key "$W/params" 2>/dev/null
g --export >"$W/dump.pgp"
mapfile -t FPRS < <(g --with-colons --list-keys | awk -F: '/^pub/ { p = 1 } /^fpr/ && p { print $10; p = 0 }')

echo "loading them into sks ..."
S=$W/sks
mkdir -p "$S/var/run/sks" "$S/var/log/sks" "$S/var/lib/sks" "$S/dump"
: >"$S/membership"
: >"$S/sksconf"
cp "$W/dump.pgp" "$S/dump/keys.pgp"
(cd "$S" && sks build "$S/dump/keys.pgp" -basedir "$S" -stdoutlog) >"$S/build.log" 2>&1
(cd "$S" && sks pbuild -basedir "$S" -stdoutlog) >>"$S/build.log" 2>&1 || true
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$S" && exec sks db -basedir "$S" -hkp_address 127.0.0.1 -hkp_port "$PORT" -stdoutlog -disable_mailsync) \
    >"$S/db.log" 2>&1 &
SKS_PID=$!
for _ in $(seq 600); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$PORT/pks/lookup?op=stats')" \
        2>/dev/null && break
    sleep 0.1
done
export PGPPATH=$W/pgp GNUPGHOME=$W/pgp TMPDIR=$W
printf 'keyserver=hkp://127.0.0.1:%s\r\n' "$PORT" >"$PGPPATH/config.txt"
RING=$PGPPATH/pubring.pgp

echo "adding them to a ring with pgp -ka ..."
"$PGP" -ka "$W/dump.pgp" "$RING" >/dev/null 2>&1

time_it() {  # time_it COMMAND...: seconds, the command's output thrown away; fails on its failure
    local t0 t1
    t0=$(now)
    "$@" >"$W/out" 2>&1 </dev/null || { cat "$W/out" >&2; return 1; }
    t1=$(now)
    python3 -c "print($t1 - $t0)"
}

echo "lookups (each a new ring, so the key is new) ..."
by_id=() by_mail=()
for i in 1 2 3 4 5; do
    rm -f "$W/one.pgp"
    by_id+=("$(time_it "$PGP" -kf "0x${FPRS[$i]: -16}" "$W/one.pgp")")
    rm -f "$W/one.pgp"
    by_mail+=("$(time_it "$PGP" -kf "user$((i + 1))@bench.example" "$W/one.pgp" +wkd=off)")
done
echo "stock gpg fetching the same $N keys in one --recv-keys (the floor of a refresh) ..."
mkdir -m 700 "$W/floor"
printf 'keyserver hkp://127.0.0.1:%s\n' "$PORT" >"$W/floor/dirmngr.conf"
floor=$(time_it gpg --homedir "$W/floor" --batch --recv-keys "${FPRS[@]}")
gpgconf --homedir "$W/floor" --kill all
echo "refreshes of the ring of $N keys ..."
unchanged=()
for i in 1 2 3; do unchanged+=("$(time_it "$PGP" -ku "$RING")"); done
tail -1 "$W/out"
for i in $(seq 1 10); do g --quick-add-uid "${FPRS[$i]}" "Bench User $i <other$i@bench.example>"; done
g --keyserver "hkp://127.0.0.1:$PORT" --send-keys "${FPRS[@]:1:10}" 2>/dev/null
changed=("$(time_it "$PGP" -ku "$RING")")
grep -c "^0x.*new user ID" "$W/out" | sed 's/^/keys reported changed: /'

big_ring() {  # big_ring DIR: a PGP directory holding the large ring
    mkdir -m 700 "$1"
    if [ -n "${LOOKUP_BENCH_RING:-}" ]; then
        cp "$LOOKUP_BENCH_RING/pubring.pgp" "$1/pubring.pgp"
        if [ -f "$LOOKUP_BENCH_RING/pubring.trust" ]; then cp "$LOOKUP_BENCH_RING/pubring.trust" "$1/"; fi
    else
        python3 "$here/make-ed25519-ring.py" "$RING_KEYS" "$W/big.packets" >/dev/null
        python3 "$root/bench/startup/packets-to-keybox.py" "$W/big.packets" "$1/pubring.pgp" >/dev/null
    fi
}
fresh_copy() {  # fresh_copy FROM TO: the ring and its trust database, in a home of its own
    rm -rf "$2"
    mkdir -m 700 "$2"
    cp "$1"/pubring.* "$2/"
}
one_key=() one_key_gpg=() look_up=() look_up_gpg=()
if [ "${RING_KEYS:-0}" -gt 0 ]; then
    big_ring "$W/big"
    RING_KEYS=$(gpg --homedir "$W/big" --no-default-keyring --keyring "$W/big/pubring.pgp" --with-colons \
        --fast-list-mode --list-keys 2>/dev/null | grep -c '^pub:')
    echo "one key into a ring of ${RING_KEYS} keys (a fresh copy of the ring for every run) ..."
    for i in 1 2 3 4 5; do
        fpr=${FPRS[$((N - i))]}
        g --armor --export "$fpr" >"$W/one.asc"
        # pgp -ka and gpg --import of the key file
        fresh_copy "$W/big" "$W/kp"
        one_key+=("$(PGPPATH=$W/kp GNUPGHOME=$W/kp time_it "$PGP" -ka "$W/one.asc" "$W/kp/pubring.pgp")")
        gpgconf --homedir "$W/kp" --kill all 2>/dev/null || true
        fresh_copy "$W/big" "$W/kg"
        one_key_gpg+=("$(time_it gpg --homedir "$W/kg" --no-default-keyring --keyring "$W/kg/pubring.pgp" \
            --trustdb-name "$W/kg/pubring.trust" --batch --import "$W/one.asc")")
        gpgconf --homedir "$W/kg" --kill all 2>/dev/null || true
        # pgp -kf and gpg --recv-keys of the same key from the server
        fresh_copy "$W/big" "$W/kp"
        printf 'keyserver=hkp://127.0.0.1:%s\r\n' "$PORT" >"$W/kp/config.txt"
        look_up+=("$(PGPPATH=$W/kp GNUPGHOME=$W/kp time_it "$PGP" -kf "0x${fpr: -16}" "$W/kp/pubring.pgp" \
            +force=on)")
        grep -q "new keys: 1" "$W/out" || { cat "$W/out" >&2; exit 1; }
        gpgconf --homedir "$W/kp" --kill all 2>/dev/null || true
        fresh_copy "$W/big" "$W/kg"
        printf 'keyserver hkp://127.0.0.1:%s\n' "$PORT" >"$W/kg/dirmngr.conf"
        look_up_gpg+=("$(time_it gpg --homedir "$W/kg" --no-default-keyring --keyring "$W/kg/pubring.pgp" \
            --trustdb-name "$W/kg/pubring.trust" --batch --recv-keys "$fpr")")
        gpgconf --homedir "$W/kg" --kill all 2>/dev/null || true
    done
fi

printf '\nlookup by key ID:       %.2f s (median of 5)\n' "$(printf '%s\n' "${by_id[@]}" | median)"
printf 'lookup by mail address: %.2f s (median of 5, key server only)\n' "$(printf '%s\n' "${by_mail[@]}" | median)"
printf 'refresh of %d keys, none changed: %.2f s (median of 3)\n' "$N" "$(printf '%s\n' "${unchanged[@]}" | median)"
printf 'refresh of %d keys, 10 changed:   %.2f s\n' "$N" "${changed[0]}"
printf 'stock gpg --recv-keys of the %d keys into an empty home: %.2f s\n' "$N" "$floor"
if [ "${#one_key[@]}" -gt 0 ]; then
    printf '\none key into a ring of %d keys (median of 5, a fresh copy of the ring each run):\n' "$RING_KEYS"
    printf '  pgp -ka of one key file:  %.3f s   gpg --import of it:    %.3f s\n' \
        "$(printf '%s\n' "${one_key[@]}" | median)" "$(printf '%s\n' "${one_key_gpg[@]}" | median)"
    printf '  pgp -kf of one key:       %.3f s   gpg --recv-keys of it: %.3f s\n' \
        "$(printf '%s\n' "${look_up[@]}" | median)" "$(printf '%s\n' "${look_up_gpg[@]}" | median)"
fi
