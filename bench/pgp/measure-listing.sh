#!/usr/bin/env bash
# bench/pgp/measure-listing.sh [--rounds R] [--cold] [--cpus A,B] PGP [PGP2 ...] -- DIR [DIR ...]
#
# Our pgp's checked listing `pgp -kvvc " " RING` against gpg's fastest listing of the same ring,
# for each PGP directory DIR (made by bench/startup/make-rings.sh: pubring.pgp, pubring.trust,
# secring.pgp, config.txt). DIR is never written: it is copied (cp -a) once for each PGP binary
# and once for gpg, and each command runs on its own copy, renamed to one path for the run, so
# that every listing names the same ring and every binary keeps its own check cache. Each PGP
# is copied at the start and the copy is run.
#   warm:   one unmeasured run of each, then R rounds (default 5), round by round each PGP in the
#           order given, then gpg --fast-list-mode --list-sigs;
#   --cold: then R rounds with the check cache (every pubring.*cache*) removed before each pgp
#           run, against gpg --no-sig-cache --check-sigs and gpg --check-sigs;
#   --cpus: every measured command runs under taskset -c A,B (bench/startup/idle_cpus.py names
#           the two idlest CPUs); default all CPUs.
# Each run goes through bench/pgp/listing_run.py: wall time, user+system CPU of all its
# processes, and the peak memory of each of its processes (pgp, every gpg, any GnuPG daemon it
# starts), summed, and the largest one. The stdout of every pgp run is compared with the first
# PGP's first listing (the reference). Prints Markdown: per ring the medians of the rounds,
# ratios to gpg, whether every listing was identical (else its first differing line), the
# machine (nproc, load average before and after, gpg version) and the date.
set -eEuo pipefail
trap 'echo "measure-listing: failed at line $LINENO" >&2' ERR
here=$(cd "$(dirname "$0")" && pwd)
usage() { sed -n '2p' "$0" | sed 's/^# //' >&2; exit 2; }
ROUNDS=5 COLD=0 PIN=() PGPS=() DIRS=()
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) ROUNDS=${2:?}; shift 2 ;;
        --cold) COLD=1; shift ;;
        --cpus) PIN=(taskset -c "${2:?}"); shift 2 ;;
        --) shift; DIRS=("$@"); break ;;
        -*) usage ;;
        *) PGPS+=("$1"); shift ;;
    esac
done
[ ${#PGPS[@]} -gt 0 ] && [ ${#DIRS[@]} -gt 0 ] || usage
for p in "${PGPS[@]}"; do [ -x "$p" ] || { echo "measure-listing: $p is no program" >&2; exit 1; }; done
for d in "${DIRS[@]}"; do
    [ -e "$d/config.txt" ] && [ -e "$d/pubring.pgp" ] ||
        { echo "measure-listing: $d is no finished PGP directory (no config.txt or pubring.pgp)" >&2; exit 1; }
done
for t in gpg gpgconf python3 cmp "${PIN[@]:0:1}"; do
    command -v "$t" >/dev/null || { echo "measure-listing: $t is needed" >&2; exit 1; }
done

W=$(mktemp -d "${TMPDIR:-/tmp}/vurd-listing-XXXXXX")
chmod 700 "$W"
RING=$W/ring  # the path every measured command lists
cleanup() {
    if [ -d "$RING" ]; then gpgconf --homedir "$RING" --kill all 2>/dev/null || true; fi
    rm -rf "$W"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -m 700 "$W/home" "$W/tmp"
BIN=()
for i in "${!PGPS[@]}"; do
    mkdir "$W/bin$i"
    cp "${PGPS[$i]}" "$W/bin$i/"
    BIN+=("$W/bin$i/$(basename "${PGPS[$i]}")")
done
export HOME=$W/home TMPDIR=$W/tmp
unset GNUPGHOME PGPPASS
G=(gpg --homedir "$RING" --no-default-keyring --keyring "$RING/pubring.pgp"
   --trustdb-name "$RING/pubring.trust" --with-colons)
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
say() { echo "== $*" >&2; }

# measure NAME MODE LABEL ROUND COMMAND...: one run of COMMAND on copy NAME (moved to $RING for
# it); appends its figures to $RES; its stdout is left in $W/out. ROUND "-": unmeasured.
measure() {
    local name=$1 mode=$2 label=$3 round=$4 line ident=- f
    shift 4
    mv "$W/$name" "$RING"
    line=$(cd "$W" && python3 "$here/listing_run.py" run "$W/out" "$W/err" -- "${PIN[@]}" "$@") || {
        echo "measure-listing: $label failed on $DIR:" >&2
        head -c 2000 "$W/err" | cat -v >&2
        exit 1
    }
    mv "$RING" "$W/$name"
    [ "$round" = - ] && return 0
    if [ "$name" != gpg ]; then
        if cmp -s "$W/out" "$W/ref.out"; then ident=yes; else
            ident=no f=$W/diff-$mode-$name
            [ -e "$f" ] || first_diff "$W/ref.out" "$W/out" > "$f"
        fi
    fi
    # shellcheck disable=SC2086 # the fields of the line
    set -- $line
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$DIR" "$KEYS" "$mode" "$label" "$round" \
        "${1#wall_s=}" "${2#cpu_s=}" "${3#mem_sum_kib=}" "${4#mem_max_kib=}" "$ident" >> "$RES"
    say "$mode $round $label: $1 $2 $3 $4 $6 identical=$ident"
}
# first_diff REF OUT: the first line where OUT differs from REF, both shown with control
# characters made visible
first_diff() {
    local n
    n=$(cmp "$1" "$2" 2>&1 | sed -n 's/.*line \([0-9]*\).*/\1/p' || true)
    [ -n "$n" ] || n=1
    echo "line $n: reference \`$(sed -n "${n}p" "$1" | cat -v | cut -c1-160)\`," \
        "this one \`$(sed -n "${n}p" "$2" | cat -v | cut -c1-160)\`"
}

echo "# pgp -kvvc against gpg's listings"
echo
echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: nproc $(nproc), $(uname -sr);" \
     "$(gpg --version | head -1), $(gpg --version | grep -m1 -o 'libgcrypt [0-9.]*')"
echo "- Load average at the start: $(loadavg); CPUs: ${PIN[*]:-all}; rounds: $ROUNDS"
for i in "${!PGPS[@]}"; do echo "- PGP $((i + 1)): \`${PGPS[$i]}\`$([ "$i" = 0 ] && echo ' (reference)')"; done
for DIR in "${DIRS[@]}"; do
    say "copying $DIR"
    RES=$W/results
    : > "$RES"
    rm -f "$W"/diff-*
    for i in "${!PGPS[@]}"; do cp -a "$DIR" "$W/p$i"; done
    cp -a "$DIR" "$W/gpg"
    before=$(loadavg)
    KEYS=0
    for i in "${!PGPS[@]}"; do
        measure "p$i" warm "${PGPS[$i]}" - env PGPPATH="$RING" "${BIN[$i]}" -kvvc " " "$RING/pubring.pgp"
        [ "$i" = 0 ] && cp "$W/out" "$W/ref.out"
    done
    measure gpg warm "gpg --fast-list-mode --list-sigs" - "${G[@]}" --fast-list-mode --list-sigs
    KEYS=$(grep -c '^pub:' "$W/out" || true)
    for r in $(seq "$ROUNDS"); do
        for i in "${!PGPS[@]}"; do
            measure "p$i" warm "${PGPS[$i]}" "$r" env PGPPATH="$RING" "${BIN[$i]}" -kvvc " " "$RING/pubring.pgp"
        done
        measure gpg warm "gpg --fast-list-mode --list-sigs" "$r" "${G[@]}" --fast-list-mode --list-sigs
    done
    if [ $COLD = 1 ]; then
        for r in $(seq "$ROUNDS"); do
            for i in "${!PGPS[@]}"; do
                rm -f "$W/p$i"/pubring.*cache*
                measure "p$i" cold "${PGPS[$i]}" "$r" env PGPPATH="$RING" "${BIN[$i]}" -kvvc " " "$RING/pubring.pgp"
            done
            measure gpg cold "gpg --no-sig-cache --check-sigs" "$r" "${G[@]}" --no-sig-cache --check-sigs
            measure gpg cold "gpg --check-sigs" "$r" "${G[@]}" --check-sigs
        done
    fi
    python3 "$here/listing_run.py" table "$RES"
    echo
    echo "Load average before: $before, after: $(loadavg)."
    for i in "${!PGPS[@]}"; do
        for mode in warm cold; do
            [ -e "$W/diff-$mode-p$i" ] && echo "Listing of \`${PGPS[$i]}\`, $mode, differs: $(cat "$W/diff-$mode-p$i")."
        done
    done
    rm -rf "$W"/p[0-9]* "$W/gpg"
done
