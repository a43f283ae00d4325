#!/usr/bin/env bash
# bench/pgp/measure-new-directory.sh [--rounds R] PGP [PGP2 ...] -- DIR [DIR ...]
#
# The start-up's listings on a new PGP directory: `pgp -kvvc " "` of secring.pgp (when DIR has one)
# and then of pubring.pgp, as the window's start-up job runs them, three starts one after the other.
# Each round, for each PGP in turn, DIR is copied (cp -a; DIR itself is never written) and made new:
# its kept listings (*.listing), check caches (*.sigcache*) and trust databases (*.trust*) removed.
# Every listing goes through bench/pgp/listing_run.py (wall time, the sum of the peaks of all its
# processes). Prints Markdown: per DIR, PGP and start the medians over R rounds (default 5) of the
# wall time and Σ peak of both listings together, how many of the start's listings ran gpg (a kept
# listing runs none), and whether every start listed the same bytes as the first start.
set -eEuo pipefail
trap 'echo "measure-new-directory: failed at line $LINENO" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2; }
ROUNDS=5 PGPS=() DIRS=()
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) ROUNDS=${2:?}; shift 2 ;;
        --) shift; DIRS=("$@"); break ;;
        -*) usage ;;
        *) PGPS+=("$1"); shift ;;
    esac
done
if [ ${#PGPS[@]} -eq 0 ] || [ ${#DIRS[@]} -eq 0 ]; then usage; fi
for p in "${PGPS[@]}"; do [ -x "$p" ] || { echo "measure-new-directory: $p is no program" >&2; exit 1; }; done
for d in "${DIRS[@]}"; do
    [ -e "$d/pubring.pgp" ] || { echo "measure-new-directory: $d has no pubring.pgp" >&2; exit 1; }
done

W=$(mktemp -d "${TMPDIR:-/tmp}/vurd-newdir-XXXXXX")
chmod 700 "$W"
RING=$W/ring  # the PGP directory every run lists
cleanup() {
    if [ -d "$RING" ]; then gpgconf --homedir "$RING" --kill all 2>/dev/null || true; fi
    rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -m 700 "$W/home" "$W/tmp"
export HOME=$W/home TMPDIR=$W/tmp PGPPATH=$RING
unset GNUPGHOME PGPPASS
RES=$W/results
# field NAME LINE: the value of NAME=VALUE among the words of listing_run.py's line
field() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }

for d in "${DIRS[@]}"; do
    for _ in $(seq 1 "$ROUNDS"); do
        for i in "${!PGPS[@]}"; do
            rm -rf "$RING"
            cp -a "$d" "$RING"
            rm -f "$RING"/*.listing "$RING"/*.sigcache* "$RING"/*.trust*
            rings=("$RING/pubring.pgp")
            [ -e "$RING/secring.pgp" ] && rings=("$RING/secring.pgp" "$RING/pubring.pgp")
            for start in 1 2 3; do
                wall=0 mem=0 gpg=0
                for ring in "${rings[@]}"; do
                    line=$(cd "$W" && python3 "$here/listing_run.py" run "$W/out" "$W/err" -- \
                        "${PGPS[$i]}" -kvvc " " "$ring") || {
                        echo "measure-new-directory: ${PGPS[$i]} failed on $d:" >&2
                        head -c 2000 "$W/err" | cat -v >&2
                        exit 1
                    }
                    cat "$W/out" >> "$W/listed.$start"
                    wall=$(python3 -c "print($wall + $(field wall_s "$line"))")
                    mem=$((mem + $(field mem_sum_kib "$line")))
                    case ",$(field names "$line")," in *,gpg,*) gpg=$((gpg + 1)) ;; esac
                done
                same=yes
                [ "$start" = 1 ] || cmp -s "$W/listed.1" "$W/listed.$start" || same=no
                printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$d" "${PGPS[$i]}" "$start" "$wall" "$mem" "$gpg" \
                    "$same" >> "$RES"
            done
            rm -f "$W"/listed.*
            gpgconf --homedir "$RING" --kill all 2>/dev/null || true
        done
    done
done

python3 - "$RES" "$ROUNDS" <<'EOF'
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    d, pgp, start, wall, mem, gpg, same = line.rstrip("\n").split("\t")
    rows[(d, pgp, int(start))].append((float(wall), int(mem), int(gpg), same))
print(f"Medians of {sys.argv[2]} rounds; a new directory for every round and program.\n")
print("| Directory | pgp | Start | Wall | Σ peak | Listings that ran gpg | Same bytes as the first start |")
print("|---|---|---|---|---|---|---|")
for (d, pgp, start), runs in rows.items():
    wall = statistics.median(r[0] for r in runs)
    mem = statistics.median(r[1] for r in runs) / 1024
    gpg = ",".join(sorted({str(r[2]) for r in runs}))
    same = "yes" if all(r[3] == "yes" for r in runs) else "no"
    print(f"| {d} | {pgp} | {start} | {wall:.3f} s | {mem:.1f} MiB | {gpg} | {same} |")
EOF
