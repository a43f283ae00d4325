#!/bin/bash
# Listing times of a mixed ring against a version-4 ring of the same size (medians of RUNS runs):
#   bench/pgp/measure-mixed.sh PGP_PROGRAM V4_DIR MIXED_DIR [RUNS]
# V4_DIR from make-rings.sh 1000 (a keybox, as pgp keeps rings today), MIXED_DIR from make-rings.sh 900
# and make-mixed-ring.sh DIR 100. "cold" removes the check caches before its one run.
set -eu
PGP=${1:?usage: measure-mixed.sh PGP_PROGRAM V4_DIR MIXED_DIR [RUNS]}
RUNS=${4:-7}
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
once() {  # dir args...
    local d=$1; shift
    local s e
    s=$(date +%s.%N)
    PGPPATH=$d "$PGP" "$@" "$d/pubring.pgp" >/dev/null 2>&1
    e=$(date +%s.%N)
    echo "$e - $s" | bc
}
for d in "$2" "$3"; do
    rm -f "$d/pubring.sigcache" "$d/pubring.sigcache3"
    cold=$(once "$d" -kvvc " ")
    for mode in -kvv -kvvc; do
        t=""
        for _ in $(seq "$RUNS"); do t="$t $(once "$d" $mode " ")"; done
        printf '%s %s median %.3f s (runs:%s)\n' "$d" "$mode" "$(echo "$t" | median)" "$t"
    done
    printf '%s -kvvc cold %.3f s\n' "$d" "$cold"
done
