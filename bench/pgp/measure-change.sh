#!/usr/bin/env bash
# bench/pgp/measure-change.sh [--rounds R] [--cpus A,B] [--parts "change same start add floor"]
#                             [--records FILE] [--rate VERIFY_PER_S] PGP DIR [DIR ...]
#
# What a change of the ring costs our pgp, for each PGP directory DIR (made by
# bench/startup/make-rings.sh; only read: every run is on a copy). A key for the change is made by
# bench/pgp/make-one-key.sh: a new Ed25519 key certified by DIR's own key (or by a signer key that
# is added to the copy first, when DIR holds no secret). The base copy is listed (`pgp -kvvc " "`)
# until its kept listing stands, so the check cache and kept listing of a previous listing are in
# place. Every measured command runs on a copy renamed to one path for the run (every listing
# names the same ring) through bench/pgp/listing_run.py (wall, pgp's own peak, Σ of the peaks of
# every process of the run: pgp, gpg, gpg-agent, dirmngr).
#   change: R rounds (after one unmeasured): a fresh copy of the base, `pgp -ka ONE.asc`, then
#           the next `pgp -kvvc " "`, against `gpg --fast-list-mode --list-sigs` (with
#           --no-auto-check-trustdb) of the same changed ring on its own copy; interleaved; on all
#           CPUs and on the two.
#   same:   the listing after the change against a listing of the same ring without the check
#           cache and kept listing (first), one with the cache only (later), the kept one, and
#           the listing after the change's own next one: "identical" or how many lines differ.
#   start:  R rounds on a new directory (DIR without check cache, kept listings and trust
#           databases; a secret ring of one own key is made when DIR has none): three starts,
#           each the start-up job's `pgp -kvvc " " secring.pgp` then `... pubring.pgp`; for
#           each listing whether its kept file was used (there before, not rewritten) and, in one
#           more round under `strace -f -ff -z --seccomp-bpf -e trace=execve` (a file for each
#           process, successful calls only, only execve stops the traced), how many times gpg ran.
#   add:    R rounds: `pgp -ka ONE.asc` and `pgp -kf 0xKEYID +force=on` (from a key server on
#           loopback, tests/pgp/lookup/fake_hkp.py, inside tests/pgp/lookup/private_net.sh)
#           against `gpg --import` and `gpg --recv-keys` of the same key, each on a fresh copy.
#   floor:  R rounds on the two CPUs: the first listing (no check cache, no kept listing) against
#           the Ed25519 floor = checked certifications ÷ (OpenSSL's verify rate on one core × 2)
#           + gpg's fast listing on the same CPUs. The rate: `openssl speed -seconds 3 ed25519`
#           on the first of the two CPUs, or --rate (verifications a second, one core: e.g. the
#           OpenSSL figure of bench/pgp/certification_bench).
# --cpus: the two CPUs of the floor (default: bench/startup/idle_cpus.py's choice). Prints
# Markdown (bench/pgp/change_report.py) and, with --records, appends the figures to FILE.
set -eEuo pipefail
trap 'echo "measure-change: failed at line $LINENO" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage() { sed -n '2,3p' "$0" | sed 's/^# //' >&2; exit 2; }
OPENSSL_RATE='' RATE_GIVEN=0 ROUNDS=5 CPUS='' PARTS="change same start add floor" RECORDS='' ARGS=("$@")
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) ROUNDS=${2:?}; shift 2 ;;
        --cpus) CPUS=${2:?}; shift 2 ;;
        --parts) PARTS=${2:?}; shift 2 ;;
        --records) RECORDS=${2:?}; shift 2 ;;
        --rate) OPENSSL_RATE=${2:?}; RATE_GIVEN=1; shift 2 ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ $# -ge 2 ] || usage
PGP=$(readlink -f "$1"); shift
DIRS=()
for d in "$@"; do DIRS+=("$(readlink -f "$d")"); done  # a link would be copied as the link
[ -x "$PGP" ] || { echo "measure-change: $PGP is no program" >&2; exit 1; }
for d in "${DIRS[@]}"; do
    [ -e "$d/config.txt" ] && [ -e "$d/pubring.pgp" ] ||
        { echo "measure-change: $d is no finished PGP directory (no config.txt or pubring.pgp)" >&2; exit 1; }
done
has() { case " $PARTS " in *" $1 "*) return 0 ;; esac; return 1; }
# The key server of "add" lives on loopback in a network namespace of its own: the whole run moves
# into one (nothing else here uses the network); without one, "add" is left out.
if has add && [ "${MEASURE_CHANGE_INSIDE:-}" != 1 ]; then
    if "$root/tests/pgp/lookup/private_net.sh" true >/dev/null 2>&1; then
        MEASURE_CHANGE_INSIDE=1 exec "$root/tests/pgp/lookup/private_net.sh" bash "$0" "${ARGS[@]}"
    fi
    echo "measure-change: no network namespace here: -kf is not measured" >&2
    PARTS=${PARTS/add/}
fi
for t in gpg gpgconf python3 cmp diff taskset strace openssl; do
    command -v "$t" >/dev/null || { echo "measure-change: $t is needed" >&2; exit 1; }
done
[ -n "$CPUS" ] || CPUS=$(python3 "$root/bench/startup/idle_cpus.py" | sed -n 's/.*cpus=\([0-9,]*\).*/\1/p')

W=$(mktemp -d "${TMPDIR:-/tmp}/vurd-change-XXXXXX")
chmod 700 "$W"
RING=$W/ring  # the path every measured command works on
HKP_PID=
cleanup() {
    [ -n "$HKP_PID" ] && kill "$HKP_PID" 2>/dev/null
    [ -d "$RING" ] && gpgconf --homedir "$RING" --kill all 2>/dev/null
    rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -m 700 "$W/home" "$W/tmp" "$W/bin"
cp "$PGP" "$W/bin/pgp"
BIN=$W/bin/pgp
export HOME=$W/home TMPDIR=$W/tmp
unset GNUPGHOME PGPPASS
[ -n "$RECORDS" ] || RECORDS=$W/records
: >>"$RECORDS"
OWN_RECORDS=$W/own-records
: >"$OWN_RECORDS"
say() { echo "== $*" >&2; }
record() { echo "$*" | tee -a "$RECORDS" >>"$OWN_RECORDS"; }
median() { sort -g | awk '{v[NR]=$1} END{if (NR==0) print "-"; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
G=(gpg --homedir "$RING" --batch --no-default-keyring --keyring "$RING/pubring.pgp"
   --trustdb-name "$RING/pubring.trust" --with-colons)
# gpg's fast listing, the floor of a listing: without the trust database's check (gpg, run without
# config.txt's settings on its own fresh copy, would check it first every time).
GFAST=("${G[@]}" --no-auto-check-trustdb --fast-list-mode --list-sigs)
PGPRUN=(env PGPPATH="$RING" "$BIN")

# run_in NAME OUT COMMAND...: COMMAND on copy NAME (moved to $RING for it) through listing_run.py,
# stdout into OUT; sets LINE to its figures. A failure stops the script with its error output.
LINE=
run_in() {
    local name=$1 out=$2
    shift 2
    mv "$W/$name" "$RING"
    LINE=$(cd "$W" && python3 "$here/listing_run.py" run "$out" "$W/err" -- "$@") || {
        echo "measure-change: $* failed on $DIR:" >&2
        head -c 2000 "$W/err" | cat -v >&2
        exit 1
    }
    mv "$RING" "$W/$name"
}
field() { echo "${2:-$LINE}" | sed -n "s/.*\<$1=\([^ ]*\).*/\1/p"; }  # KEY [LINE]
col() { cut -d' ' -f"$2" "$1" | median; }  # FILE N: the median of column N
# stamp NAME FILE: inode, time and size of copy NAME's FILE, "-" when there is none
stamp() { stat -c '%i %y %s' "$W/$1/$2" 2>/dev/null || echo -; }
# compare REF OUT: "identical", else "differs:N" (N lines of either side that differ)
compare() {
    if cmp -s "$1" "$2"; then echo identical; else echo "differs:$(diff "$1" "$2" | grep -c '^[<>]' || true)"; fi
}
# settle NAME OUT ARGS...: lists copy NAME until its kept listing stands (a run leaves it as it
# was), at most four times; the last listing in OUT; prints "kept" or "unsettled"
settle() {
    local name=$1 out=$2 a
    shift 2
    for _ in 1 2 3 4; do
        a=$(stamp "$name" "$(kept_file "$1")")
        run_in "$name" "$out" "${PGPRUN[@]}" "$@"
        [ "$a" != - ] && [ "$a" = "$(stamp "$name" "$(kept_file "$1")")" ] && { echo kept; return; }
    done
    echo unsettled
}
kept_file() { case $1 in *secring*) echo secring.listing ;; *) echo pubring.listing ;; esac; }

prepare() {  # the base copy of DIR with the key of the change and a listing before it
    say "$DIR: the key of the change, and the base copy's listing"
    rm -rf "$W/base" "$W/key"
    cp -a "$DIR" "$W/base"
    SIGNER=$("$here/make-one-key.sh" "$DIR" "$W/key")
    KEYID=$(cat "$W/key/one.keyid")
    if [ -e "$W/key/signer.asc" ]; then
        run_in base /dev/null "${PGPRUN[@]}" -ka "$W/key/signer.asc" "$RING/pubring.pgp"
    fi
    BASE_KEPT=$(settle base "$W/before.out" -kvvc " " "$RING/pubring.pgp")
    KEYS=$(grep -c '^pub ' "$W/before.out" || true)
    say "$DIR: $KEYS keys, certifier ${SIGNER#signer=}, base listing $BASE_KEPT"
    record "changering $KEYS ${SIGNER#signer=} $BASE_KEPT $DIR"
}

# change_round ROWS [CPUS]: a fresh copy of the base, -ka of the key, the next listing, and gpg's
# fast listing of the same ring on its own copy, on CPUS or on all; ROWS "-": unmeasured.
change_round() {
    local rows=$1 pin=() ka pl
    [ -n "${2:-}" ] && pin=(taskset -c "$2")
    rm -rf "$W/p" "$W/g"
    cp -a "$W/base" "$W/p"
    run_in p /dev/null "${pin[@]}" "${PGPRUN[@]}" -ka "$W/key/one.asc" "$RING/pubring.pgp"
    ka=$(field wall_s)
    cp -a "$W/p" "$W/g"
    run_in p "$W/after.out" "${pin[@]}" "${PGPRUN[@]}" -kvvc " " "$RING/pubring.pgp"
    pl=$LINE
    run_in g /dev/null "${pin[@]}" "${GFAST[@]}"
    [ "$rows" = - ] && return 0
    echo "$ka $(field wall_s "$pl") $(field top_kib "$pl") $(field mem_sum_kib "$pl")" \
        "$(field wall_s) $(field top_kib) $(field mem_sum_kib)" >>"$rows"
    say "${2:-all CPUs}: -ka, listing s, pgp KiB, Σ KiB, gpg s, gpg KiB, Σ KiB: $(tail -1 "$rows")"
}
part_change() {  # one key added, then the next listing, against gpg's fast listing
    local r kind rows listed=no
    say "$DIR: one key added, then the next listing ($ROUNDS rounds after one unmeasured, CPUs $CPUS and all)"
    : >"$W/change2-rows"
    : >"$W/change-rows"
    change_round -
    for r in $(seq 1 "$ROUNDS"); do
        change_round "$W/change2-rows" "$CPUS"
        change_round "$W/change-rows"  # last, so that the copy and listing after it are all-CPU ones
    done
    grep -q 'Bench Added <added@example.org>' "$W/after.out" && listed=yes
    for kind in change change2; do
        rows=$W/$kind-rows
        record "$kind $KEYS $(col "$rows" 1) $(col "$rows" 2) $(col "$rows" 3) $(col "$rows" 4)" \
            "$(col "$rows" 5) $(col "$rows" 6) $(col "$rows" 7) $ROUNDS $listed" \
            "$([ "$kind" = change2 ] && echo "$CPUS" || echo all)"
    done
}

part_same() {  # the listing after the change against the same ring's other listings
    local next first later kept kept_by next_by
    say "$DIR: the listing after the change against the others of the same ring"
    [ -e "$W/p" ] || { rm -rf "$W/p"; cp -a "$W/base" "$W/p"
        run_in p /dev/null "${PGPRUN[@]}" -ka "$W/key/one.asc" "$RING/pubring.pgp"
        run_in p "$W/after.out" "${PGPRUN[@]}" -kvvc " " "$RING/pubring.pgp"; }
    rm -rf "$W/s"
    cp -a "$W/p" "$W/s"
    # The next listing of the changed copy itself: the kept one of the listing after the change.
    local a; a=$(stamp p pubring.listing)
    run_in p "$W/next.out" "${PGPRUN[@]}" -kvvc " " "$RING/pubring.pgp"
    next_by=fresh
    [ "$a" != - ] && [ "$a" = "$(stamp p pubring.listing)" ] && next_by=kept
    rm -f "$W/s"/pubring.sigcache* "$W/s/pubring.listing"
    run_in s "$W/first.out" "${PGPRUN[@]}" -kvvc " " "$RING/pubring.pgp"
    rm -f "$W/s/pubring.listing"
    run_in s "$W/later.out" "${PGPRUN[@]}" -kvvc " " "$RING/pubring.pgp"
    kept_by=$(settle s "$W/kept.out" -kvvc " " "$RING/pubring.pgp")
    first=$(compare "$W/after.out" "$W/first.out")
    later=$(compare "$W/after.out" "$W/later.out")
    kept=$(compare "$W/after.out" "$W/kept.out")
    next=$(compare "$W/after.out" "$W/next.out")
    say "after the change against first: $first, later: $later, kept ($kept_by): $kept, its next ($next_by): $next"
    record "same $KEYS $first $later $kept $kept_by $next $next_by $(wc -c <"$W/after.out")"
    rm -rf "$W/p" "$W/g" "$W/s"
}

# A new directory: DIR without check cache, kept listings and trust databases, with a secret ring
# (one own key is made when DIR has none).
new_directory() {
    rm -rf "$W/new"
    cp -a "$DIR" "$W/new"
    rm -f "$W/new"/*.sigcache* "$W/new"/*.listing "$W/new"/*.trust
    if [ ! -s "$W/new/secring.pgp" ]; then
        gpg --homedir "$W/new" --batch --no-tty --no-default-keyring --keyring "$W/new/secring.pgp" \
            --trustdb-name "$W/new/secring.trust" --pinentry-mode loopback --passphrase '' \
            --quick-gen-key "Bench Own <own@example.org>" ed25519 sign,cert never >/dev/null 2>&1
        gpgconf --homedir "$W/new" --kill all 2>/dev/null || true
        rm -f "$W/new/secring.trust" "$W/new"/*.pgp~
    fi
}
# one_start START TRACE: the start-up job's two listings on copy n; with TRACE "trace" each
# runs under strace and the number of gpg runs is recorded, else its figures.
one_start() {
    local start=$1 trace=$2 ring a how pre=()
    for ring in secring pubring; do
        a=$(stamp n "$ring.listing")
        rm -f "$W"/trace.*
        # gpg-agent is started before, outside the trace: strace -f would follow the daemon and
        # not end.
        [ "$trace" = trace ] && pre=(sh -c 'gpgconf --homedir "$1" --launch gpg-agent; shift; exec "$@"' sh
                                     "$RING" strace -f -ff -z --seccomp-bpf -e trace=execve -o "$W/trace")
        run_in n /dev/null "${pre[@]}" env PGPPATH="$RING" "$BIN" -kvvc " " "$RING/$ring.pgp"
        how=fresh
        [ "$a" != - ] && [ "$a" = "$(stamp n "$ring.listing")" ] && how=kept
        if [ "$trace" = trace ]; then
            record "startexec $KEYS $start $ring $(cat "$W"/trace.* | grep -cE '^execve\("[^"]*/gpg1?", ' || true) $how"
        else
            echo "$start $ring $(field wall_s) $(field top_kib) $(field mem_sum_kib) $how" >>"$W/start-rows"
        fi
    done
}
part_start() {
    local r s ring
    say "$DIR: three starts on a new directory ($ROUNDS rounds, then one under strace)"
    new_directory
    : >"$W/start-rows"
    for r in $(seq 1 $((ROUNDS + 1))); do
        rm -rf "$W/n"
        cp -a "$W/new" "$W/n"
        for s in 1 2 3; do
            if [ "$r" -le "$ROUNDS" ]; then one_start "$s" time; else one_start "$s" trace; fi
        done
    done
    for s in 1 2 3; do
        for ring in secring pubring; do
            grep "^$s $ring " "$W/start-rows" >"$W/rows" || true
            local kept; kept=$(awk '$6 == "kept"' "$W/rows" | wc -l)
            record "start $KEYS $s $ring $(col "$W/rows" 3) $(col "$W/rows" 4) $(col "$W/rows" 5) $kept/$(wc -l <"$W/rows")"
        done
    done
    rm -rf "$W/new" "$W/n"
}

part_add() {  # -ka and -kf of one key against gpg --import and --recv-keys
    local r rows=$W/add-rows port
    say "$DIR: -ka and -kf of one key against gpg --import and --recv-keys ($ROUNDS rounds)"
    if [ -z "$HKP_PID" ]; then
        python3 "$root/tests/pgp/lookup/fake_hkp.py" "$W/port" file "$W/key/one.asc" &
        HKP_PID=$!
        for _ in $(seq 200); do [ -s "$W/port" ] && break; sleep 0.05; done
    fi
    port=$(cat "$W/port")
    : >"$rows"
    fresh() { rm -rf "$W/a" "$W/ga"; cp -a "$W/base" "$W/a"; cp -a "$W/base" "$W/ga"
              printf 'keyserver hkp://127.0.0.1:%s\n' "$port" >"$W/ga/dirmngr.conf"; }
    for r in $(seq 0 "$ROUNDS"); do
        local row=
        fresh
        run_in a /dev/null "${PGPRUN[@]}" -ka "$W/key/one.asc" "$RING/pubring.pgp"; row="$(field wall_s) $(field mem_sum_kib)"
        run_in ga /dev/null "${G[@]}" --import "$W/key/one.asc"; row="$row $(field wall_s) $(field mem_sum_kib)"
        fresh
        run_in a /dev/null "${PGPRUN[@]}" -kf "0x$KEYID" "$RING/pubring.pgp" +force=on +wkd=off \
            "+keyserver=hkp://127.0.0.1:$port"
        row="$row $(field wall_s) $(field mem_sum_kib)"
        grep -q "$KEYID" <(gpg --homedir "$W/a" --batch --no-default-keyring --keyring "$W/a/pubring.pgp" \
            --trustdb-name "$W/a/pubring.trust" --with-colons --fast-list-mode --list-keys "$KEYID" 2>/dev/null) ||
            { echo "measure-change: pgp -kf did not add 0x$KEYID" >&2; cat "$W/err" >&2; exit 1; }
        run_in ga /dev/null "${G[@]}" --recv-keys "$(cat "$W/key/one.fpr")"
        row="$row $(field wall_s) $(field mem_sum_kib)"
        gpgconf --homedir "$W/ga" --kill all 2>/dev/null || true
        [ "$r" = 0 ] && continue
        echo "$row" >>"$rows"
        say "round $r: -ka s, Σ KiB, --import, -kf, --recv-keys: $row"
    done
    record "add $KEYS $(col "$rows" 1) $(col "$rows" 2) $(col "$rows" 3) $(col "$rows" 4) $(col "$rows" 5)" \
        "$(col "$rows" 6) $(col "$rows" 7) $(col "$rows" 8) $ROUNDS"
    rm -rf "$W/a" "$W/ga"
}

part_floor() {  # the first listing on two CPUs against the Ed25519 floor
    local r rows=$W/floor-rows checks one=${CPUS%%,*}
    say "$DIR: the first listing on CPUs $CPUS against the Ed25519 floor ($ROUNDS rounds)"
    if [ "$RATE_GIVEN" = 1 ]; then
        record "opensslrate $OPENSSL_RATE - given"
        RATE_GIVEN=2
    elif [ -z "$OPENSSL_RATE" ]; then
        OPENSSL_RATE=$(taskset -c "$one" openssl speed -seconds 3 ed25519 2>/dev/null |
            awk '/Ed25519/ {print $NF}' | tail -1)
        record "opensslrate $OPENSSL_RATE $one openssl-speed"
    fi
    rm -rf "$W/gf"
    cp -a "$W/base" "$W/gf"
    : >"$rows"
    for r in $(seq 1 "$ROUNDS"); do
        rm -rf "$W/c"
        cp -a "$W/base" "$W/c"
        rm -f "$W/c"/pubring.sigcache* "$W/c/pubring.listing"
        run_in c "$W/cold.out" taskset -c "$CPUS" env PGPPATH="$RING" "$BIN" -kvvc " " "$RING/pubring.pgp"
        local pl=$LINE
        run_in gf /dev/null taskset -c "$CPUS" "${GFAST[@]}"
        echo "$(field wall_s "$pl") $(field mem_sum_kib "$pl") $(field top_kib "$pl") $(field wall_s)" >>"$rows"
        say "round $r: first listing s, Σ KiB, pgp KiB, gpg fast s: $(tail -1 "$rows")"
    done
    checks=$(grep -cE '^sig[!-]' "$W/cold.out" || true)
    record "floor $KEYS $CPUS $checks $OPENSSL_RATE $(col "$rows" 1) $(col "$rows" 2) $(col "$rows" 3) $(col "$rows" 4) $ROUNDS"
    rm -rf "$W/c" "$W/gf"
}

for DIR in "${DIRS[@]}"; do
    prepare
    for part in change same start add floor; do
        has "$part" || continue
        t0=$(date +%s.%N)
        "part_$part"
        record "parttime $KEYS $part $(echo "$t0 $(date +%s.%N)" | awk '{printf "%.0f", $2 - $1}')"
    done
    rm -rf "$W"/{base,p,g,s,n,new,a,ga,c,gf}
done
python3 "$here/change_report.py" "$OWN_RECORDS"
