#!/bin/sh
# Measures Vurd's performance and writes docs/performance.md:
#   * the job runner (bench/runner): CPU while a job is awaited, time to the first program line;
#   * start-up under Xvfb to the main window shown with both lists filled and the program idle,
#     for rings of 100, 1,000 and 10,000 keys, the console window included, with peak memory;
#   * CPU of the whole program while a job's console is open;
#   * our `pgp -kvvc " "` listing against gpg's --check-sigs and --fast-list-mode --list-sigs, on
#     every core and on two, first listing (no check cache) and later ones;
#   * the window's own memory on stand-in listings (bench/startup/make-listing.py) of the sizes in
#     --window-sizes (default "0 100000"), sizes for which no ring is made in a run.
# With --compare, GPA and Kleopatra are installed from Debian (gpa kleopatra scdaemon dbus) and
# measured the same way, side by side, with ratios to GPA from the same run. Memory of a start-up
# is summed over every process of the run (the window, the console, pgp, gpg, gpg-agent and the
# other GnuPG daemons) by bench/startup/memwatch.py, in one more run after the timed ones. The
# processes of a run are found by a mark in their environment as well as by their parents, so the
# gpg that gpgme starts through a double fork (parent 1) counts for GPA and Kleopatra, in CPU for
# "ready" and in memory. A run is ready when it has been quiet for 500 ms; the probe then checks
# that the window's picture stays unchanged for a while longer (the list is complete).
# Every start-up is measured on every core and again on two; the programs take turns round by
# round (Vurd, GPA, Kleopatra on every core, then the same on two cores), after one warm-up each.
# The two cores of a round are the two CPUs that were idlest in the second before it, each on its
# own physical core (bench/startup/idle_cpus.py); the pgp listings choose theirs the same way.
# With --pgp-only just the pgp figures are measured and only the "## pgp" section of FILE is
# replaced; with --startup-only just the start-up figures and only the "## Start-up" section.
# After a change of the ring (bench/pgp/measure-change.sh, on copies of the rings of --change-sizes,
# default the sizes of --sizes from 1,000 keys on, --runs rounds): one key added and the next listing
# against gpg's fast listing, that listing byte for byte against the first, a later and the kept
# one, three starts on a new directory (whether the second uses the kept listing), -ka and -kf of
# one key against gpg --import and --recv-keys, and the first listing on two CPUs against the
# Ed25519 floor; with --change-only just these, and only the "## After a change of the ring"
# section of FILE is replaced. The floor's OpenSSL rate is `openssl speed -seconds 3 ed25519` on one of
# the two CPUs, or N verifications a second on one core (--ed25519-rate). With --change-before PGP the
# same is measured first with that pgp (the one before a change), size by size, and shown below.
#
#   scripts/measure-performance.sh [--build DIR] [--rings DIR] [--runs N] [--sizes "100 1000 10000"]
#                                  [--window-sizes "0 100000"] [--compare]
#                                  [--pgp-only | --startup-only | --change-only]
#                                  [--change-sizes "1000 10000 100000"] [--change-before PGP]
#                                  [--ed25519-rate N] [--out FILE]
#
# DIR is a build tree with bin/vurd, bin/pgp, bin/vurd-batch, bin/startup_probe and bin/runner_bench
# (a Release build of src/runner/batch, src, src/pgp and bench). The rings are made once into the
# rings directory (default /tmp/vurd-perf-rings) by bench/startup/make-rings.sh and reused.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/build
RINGS=/tmp/vurd-perf-rings
RUNS=5
SIZES="100 1000 10000"
WINDOW_SIZES="0 100000"
COMPARE=0
PGP_ONLY=0
STARTUP_ONLY=0
CHANGE_ONLY=0
CHANGE_SIZES=-
RATE=
BEFORE=
OUT=$ROOT/docs/performance.md
while [ $# -gt 0 ]; do
    case $1 in
        --build) BUILD=$2; shift 2 ;;
        --rings) RINGS=$2; shift 2 ;;
        --runs) RUNS=$2; shift 2 ;;
        --sizes) SIZES=$2; shift 2 ;;
        --window-sizes) WINDOW_SIZES=$2; shift 2 ;;
        --compare) COMPARE=1; shift ;;
        --pgp-only) PGP_ONLY=1; shift ;;
        --startup-only) STARTUP_ONLY=1; shift ;;
        --change-only) CHANGE_ONLY=1; shift ;;
        --change-sizes) CHANGE_SIZES=$2; shift 2 ;;
        --ed25519-rate) RATE="--rate $2"; shift 2 ;;
        --change-before) BEFORE=$(readlink -f "$2"); shift 2 ;;
        --out) OUT=$2; shift 2 ;;
        -h|--help) sed -n '2,43p' "$0"; exit 0 ;;
        *) echo "measure-performance: unknown argument $1" >&2; exit 2 ;;
    esac
done
BUILD=$(cd "$BUILD" && pwd)
BIN=$BUILD/bin
NEEDED="vurd pgp vurd-batch startup_probe runner_bench"
[ $PGP_ONLY = 1 ] && NEEDED=pgp
[ $STARTUP_ONLY = 1 ] && NEEDED="vurd pgp vurd-batch startup_probe"
[ $CHANGE_ONLY = 1 ] && NEEDED=pgp
[ "$CHANGE_SIZES" = - ] && CHANGE_SIZES=$(for n in $SIZES; do [ "$n" -ge 1000 ] && echo "$n"; done | tr '\n' ' ')
[ $PGP_ONLY = 1 ] || [ $STARTUP_ONLY = 1 ] && CHANGE_SIZES=
RING_SIZES=$(echo $SIZES $CHANGE_SIZES | tr ' ' '\n' | sort -nu | tr '\n' ' ')
[ $CHANGE_ONLY = 1 ] && RING_SIZES=$CHANGE_SIZES
for f in $NEEDED; do
    [ -x "$BIN/$f" ] || { echo "measure-performance: $BIN/$f is missing; build the bench targets first" >&2; exit 1; }
done
for t in Xvfb xterm gpg gpgconf python3 taskset /usr/bin/time; do
    command -v "$t" >/dev/null || { echo "measure-performance: $t is needed (Debian: xvfb xterm gnupg python3 time)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/vurd-perf-XXXXXX)
chmod 700 "$WORK"
RESULTS=$WORK/results
: > "$RESULTS"
XVFB_PID=
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
    for n in $RING_SIZES; do
        gpgconf --homedir "$RINGS/r$n" --kill gpg-agent 2>/dev/null || true
        gpgconf --homedir "$RINGS/gnupg$n" --kill all 2>/dev/null || true
    done
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
say() { echo "== $*" >&2; }
record() { echo "$*" >> "$RESULTS"; }          # KEY VALUE...
median() { sort -n | awk '{v[NR]=$1} END{if (NR==0) print "-"; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
now_ms() { date +%s%N | awk '{printf "%.1f\n", $1 / 1e6}'; }

# ---------------------------------------------------------------- rings
mkdir -p "$RINGS"
for n in $RING_SIZES; do
    if [ ! -e "$RINGS/r$n/secring.pgp" ]; then
        say "making a ring of $n keys in $RINGS/r$n (once; 10,000 keys take several minutes)"
        sh "$ROOT/bench/startup/make-rings.sh" "$n" "$RINGS/r$n" "$BIN/pgp" >/dev/null
    fi
    ln -sf "$BIN/pgp" "$RINGS/r$n/pgp"
done

MEMWATCH=$ROOT/bench/startup/memwatch.py
IDLE_CPUS=$ROOT/bench/startup/idle_cpus.py
# The console as the window program starts it by default (src/runner/job.h), font size 10.
CONSOLE="xterm -fa DejaVuSansMono -fs 10 -T Vurd"
if [ $PGP_ONLY = 0 ] && [ $CHANGE_ONLY = 0 ]; then
# ---------------------------------------------------------------- X server
D=77
while [ -e "/tmp/.X11-unix/X$D" ] || [ -e "/tmp/.X$D-lock" ]; do D=$((D + 1)); done
Xvfb ":$D" -noreset -nolisten tcp -screen 0 1280x1024x24 >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
i=0
until [ -e "/tmp/.X11-unix/X$D" ]; do
    i=$((i + 1)); [ $i -gt 100 ] && { echo "measure-performance: Xvfb did not start" >&2; exit 1; }
    sleep 0.05
done
export DISPLAY=":$D"

# ---------------------------------------------------------------- job runner benchmarks
if [ $STARTUP_ONLY = 0 ]; then
say "job runner benchmarks (bench/runner)"
"$BIN/runner_bench" --benchmark_format=json --benchmark_out="$WORK/runner.json" \
    --benchmark_out_format=json >/dev/null 2>"$WORK/runner.err" </dev/null || {
    cat "$WORK/runner.err" >&2; exit 1; }
python3 - "$WORK/runner.json" >> "$RESULTS" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
for b in d["benchmarks"]:
    if b.get("aggregate_name") != "median": continue
    name = b["run_name"].split("/")
    kind, host = name[0], name[1]
    if kind == "AwaitJob":
        print(f"await_{host} {b['core_pct']:.4f} {b['cpu_ms']:.3f} {b['real_time']:.0f} {b['wakeups']:.0f}")
    elif kind == "FirstLine":
        print(f"first_{host} {b['median_ms']:.2f} {b['p90_ms']:.2f} {b['max_ms']:.2f}")
EOF
fi

# ---------------------------------------------------------------- start-up
# Vurd looks for kennel.wav in the directory it is started in: start it where that file lies.
DATA=$BUILD/share/vurd
[ -e "$DATA/kennel.wav" ] || DATA=$ROOT/assets
vurd_env() {  # RINGDIR: the environment of a Vurd user with that PGP directory
    mkdir -p "$WORK/home" "$WORK/tmp" "$WORK/run"
    chmod 700 "$WORK/home" "$WORK/tmp" "$WORK/run"
    echo "HOME=$WORK/home XDG_RUNTIME_DIR=$WORK/run PGPPATH=$1 TEMP=$WORK/tmp"
}
probe_run() {  # LABEL SIZE CLASS COMMAND...: one run into probe-LABEL-SIZE; LABEL "-": a warm-up
    label=$1 size=$2 cls=$3; shift 3
    # Into a file, not a pipe: a daemon the program leaves behind (the D-Bus daemon of
    # Kleopatra's dbus-run-session, at times) keeps a pipe open, and the script would wait.
    if "$BIN/startup_probe" --class "$cls" -- "$@" >"$WORK/probe.line" 2>>"$WORK/probe.err" &&
        [ "$label" != - ]; then
        cat "$WORK/probe.line" >> "$WORK/probe-$label-$size"
    fi
    return 0
}
mem_run() {  # LABEL SIZE HOMEDIR CLASS COMMAND...: the memory of all the processes of one run
    label=$1 size=$2 home=$3 cls=$4; shift 4
    python3 "$MEMWATCH" --home "$home" -- "$BIN/startup_probe" --class "$cls" -- "$@" \
        >"$WORK/mem-$label-$size" 2>>"$WORK/probe.err" || true
    m=$(sed -n 's/.*mem_sum_kib=\([0-9]*\) mem_once_kib=\([0-9]*\) mem_procs=\([0-9]*\).*/\1 \2 \3/p' "$WORK/mem-$label-$size")
    [ -n "$m" ] && record "mem $label $size $m"
    return 0
}
start() {  # PROGRAM SIZE MODE [CPUS]: one start-up of PROGRAM (vurd, gpa, kleopatra) with SIZE keys;
           # MODE is a label (vurd, vurd2, ...) for a timed run, "-" for a warm-up, "mem" for the
           # memory run; with CPUS the program runs on those CPUs only.
    prog=$1 size=$2 mode=$3 pin=
    [ -n "${4:-}" ] && pin="taskset -c $4"
    case $prog in
        vurd) (cd "$DATA" && eval "export $(vurd_env "$RINGS/r$size")"
               # A first start: no check results and no kept listing beside the rings.
               case $mode in first*|memfirst) rm -f "$RINGS/r$size/pubring.sigcache" "$RINGS/r$size/"*.listing ;; esac
               if [ "$mode" = mem ] || [ "$mode" = memfirst ]; then
                   mem_run "vurd${mode#mem}" "$size" "$RINGS/r$size" vurd "$BIN/vurd"
               else probe_run "$mode" "$size" vurd $pin "$BIN/vurd"; fi) ;;
        gpa|kleopatra)
            cmd=gpa; [ "$prog" = kleopatra ] && cmd="dbus-run-session -- kleopatra"
            (export HOME="$WORK/home" GNUPGHOME="$RINGS/gnupg$size" XDG_RUNTIME_DIR="$WORK/run"; cd "$WORK/home"
             if [ "$mode" = mem ]; then mem_run "$prog" "$size" "$RINGS/gnupg$size" "$prog" $cmd
             else probe_run "$mode" "$size" "$prog" $pin $cmd; fi) ;;
    esac
}
summary() {  # LABEL SIZE: the medians of its timed runs, and how many pictures stayed unchanged
    label=$1 size=$2
    [ -s "$WORK/probe-$label-$size" ] || { echo "measure-performance: $label never showed its window ($size keys); see below" >&2; cat "$WORK/probe.err" >&2; return 0; }
    f() { sed -n "s/.* $1=\([0-9.-]*\).*/\1/p; s/^$1=\([0-9.-]*\).*/\1/p" "$WORK/probe-$label-$size" | median; }
    stable=$(grep -c ' stable=1' "$WORK/probe-$label-$size" || true)
    record "startup $label $size $(f idle_ms) $(f map_ms) $(f hwm_kib) $(wc -l < "$WORK/probe-$label-$size") $stable $(f run_cpu_ms) $(f procs)"
}
if [ $COMPARE = 1 ]; then
    need=
    for p in gpa kleopatra scdaemon dbus; do dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"; done
    if [ -n "$need" ]; then
        say "installing$need from Debian"
        SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
        $SUDO apt-get install -y --no-install-recommends $need >/dev/null
    fi
fi
for n in $SIZES; do
    PROGS=vurd
    if [ $COMPARE = 1 ]; then
        PROGS="vurd gpa kleopatra"
        # The same keys in an ordinary GnuPG home, as GPA and Kleopatra expect; made once beside the
        # rings, like them (importing 10,000 keys takes several minutes), and reused.
        H=$RINGS/gnupg$n R=$RINGS/r$n
        if [ ! -e "$H/complete" ]; then
            say "importing the $n keys into the GnuPG home $H (once)"
            rm -rf "$H"; mkdir -p "$H"; chmod 700 "$H"
            # A keybox ring is the home's keybox as it is (importing 100,000 keys one by one takes hours).
            if [ "$(head -c 12 "$R/pubring.pgp" | tail -c 4)" = KBXf ]; then
                cp "$R/pubring.pgp" "$H/pubring.kbx"
            else
                gpg --homedir "$R" --batch --no-default-keyring --keyring "$R/pubring.pgp" --export |
                    gpg --homedir "$H" --batch --quiet --import 2>/dev/null
            fi
            gpg --homedir "$R" --batch --no-default-keyring --keyring "$R/secring.pgp" \
                --pinentry-mode loopback --passphrase '' --export-secret-keys |
                gpg --homedir "$H" --batch --quiet --pinentry-mode loopback --passphrase '' --import 2>/dev/null
            gpgconf --homedir "$H" --kill all 2>/dev/null || true
            touch "$H/complete"
        fi
    fi
    say "start-up of $PROGS with $n keys: one warm-up each, then $RUNS rounds of every program on every core and on two"
    for p in $PROGS; do start "$p" "$n" -; done
    r=1
    while [ $r -le "$RUNS" ]; do
        # The two CPUs of this round: the idlest ones just before it, each on its own core.
        pick=$(python3 "$IDLE_CPUS")
        cpus=$(echo "$pick" | sed -n 's/.*cpus=\([0-9,]*\).*/\1/p')
        record "round $n $r $(echo "$pick" | sed 's/cpus=//; s/idle_pct=//')"
        for p in $PROGS; do start "$p" "$n" "$p"; done
        for p in $PROGS; do start "$p" "$n" "${p}2" "$cpus"; done
        start vurd "$n" first
        start vurd "$n" first2 "$cpus"
        r=$((r + 1))
    done
    for p in $PROGS; do summary "$p" "$n"; summary "${p}2" "$n"; done
    summary first "$n"; summary first2 "$n"
    # What the lists show: the number of keys in each listing (of Vurd's last run).
    sec=$(grep -c '^sec ' "$WORK/tmp/vurds.tmp" 2>/dev/null || echo 0)
    pub=$(grep -c '^pub ' "$WORK/tmp/vurdp.tmp" 2>/dev/null || echo 0)
    record "lists $n $sec $pub"
    # One more run of each for the memory of all its processes.
    for p in $PROGS; do start "$p" "$n" mem; done
    # And of a first start of Vurd (no check results, no kept listing).
    start vurd "$n" memfirst
done

# The window's own memory per key: Vurd started on stand-in listings (bench/startup/make-listing.py)
# of WINDOW_SIZES keys, shaped like the listings of the rings above, so that sizes can be measured
# for which no ring is made. Peak (VmHWM) of the window's process, median of RUNS.
for n in $WINDOW_SIZES; do
    L=$RINGS/listing$n
    [ -e "$L/pubring.lst" ] || python3 "$ROOT/bench/startup/make-listing.py" "$n" "$L"
    say "the window's memory on a stand-in listing of $n keys"
    r=1
    while [ $r -le "$RUNS" ]; do
        (cd "$DATA" && eval "export $(vurd_env "$L")" && probe_run window "$n" vurd "$BIN/vurd")
        r=$((r + 1))
    done
    summary window "$n"
done

# What no start-up of Vurd can go below: its console alone (the default xterm, started with a
# program that ends at once), both listings alone, and the window program's libraries alone
# (`vurd --version` loads them and ends). Wall time in ms and peak memory in KiB, medians of RUNS.
floor() {  # NAME COMMAND...
    name=$1; shift
    r=1
    while [ $r -le "$RUNS" ]; do
        t0=$(now_ms)
        /usr/bin/time -f "%M" -o "$WORK/floor.out" "$@" >/dev/null 2>&1 || true
        t1=$(now_ms)
        echo "$t0 $t1 $(cat "$WORK/floor.out")" | awk '{printf "%.1f %s\n", $2 - $1, $3}' >> "$WORK/floor-$name"
        r=$((r + 1))
    done
    record "floor $name $(cut -d' ' -f1 "$WORK/floor-$name" | median) $(cut -d' ' -f2 "$WORK/floor-$name" | median)"
}
say "the console, the listings and the libraries alone"
floor console $CONSOLE -e /bin/true
# The console's start in other forms, in turn round by round (3 × RUNS rounds): what its font and
# its features cost. Only forms that look the same to the user could replace the default.
FONTFILE=$(fc-match -f '%{file}' DejaVuSansMono 2>/dev/null || true)
r=1
while [ $r -le $((3 * RUNS)) ]; do
    for v in default family file core noim; do
        case $v in
            default) set -- $CONSOLE ;;
            family) set -- xterm -fa "DejaVu Sans Mono" -fs 10 -T Vurd ;;
            file) set -- xterm -fa ":file=$FONTFILE" -fs 10 -T Vurd ;;
            core) set -- xterm -fn fixed -T Vurd ;;
            noim) set -- $CONSOLE -xrm "XTerm*openIm: false" ;;
        esac
        t0=$(now_ms); "$@" -maximized -e /bin/true >/dev/null 2>&1 || true; t1=$(now_ms)
        echo "$t0 $t1" | awk '{printf "%.1f\n", $2 - $1}' >> "$WORK/console-$v"
    done
    r=$((r + 1))
done
for v in default family file core noim; do record "console $v $(median < "$WORK/console-$v")"; done
floor libraries "$BIN/vurd" --version
for n in $SIZES; do
    R=$RINGS/r$n
    floor "listings$n" sh -c 'PGPPATH="$1" "$1/pgp" -kvvc " " "$1/secring.pgp" && PGPPATH="$1" "$1/pgp" -kvvc " " "$1/pubring.pgp"' sh "$R"
done

# ---------------------------------------------------------------- CPU of the program during a job
# The console is started through a wrapper that first waits 5 s; meanwhile Vurd awaits the job.
# Its CPU time (all its threads, /proc/PID/task/*/schedstat) is read 1 s and 4 s after launch.
if [ $STARTUP_ONLY = 0 ]; then
say "CPU of Vurd while a job waits"
cat > "$WORK/slow-console" <<EOF
#!/bin/sh
sleep 5
exec xterm -T "\$1" -e "\$2" "\$3"
EOF
chmod +x "$WORK/slow-console"
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s+=$1} END{print s+0}'; }
switches() { awk '/ctxt_switches/{s+=$2} END{print s+0}' /proc/"$1"/status 2>/dev/null; }
n=$(echo "$SIZES" | awk '{print $1}')
r=1
while [ $r -le 3 ]; do
    (
        cd "$DATA"
        eval "export $(vurd_env "$RINGS/r$n")"
        export VURD_TERMINAL="$WORK/slow-console {title} {interpreter} {program}"
        "$BIN/vurd" 2>/dev/null &
        pid=$!
        sleep 1; a=$(cpu_ns $pid); sa=$(switches $pid); ta=$(now_ms)
        sleep 3; b=$(cpu_ns $pid); sb=$(switches $pid); tb=$(now_ms)
        echo "$a $b $ta $tb" | awk '{printf "%.4f\n", 100 * ($2 - $1) / 1e6 / ($4 - $3)}' >> "$WORK/jobcpu"
        echo $((sb - sa)) >> "$WORK/jobswitches"
        sleep 2.5
        kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
    )
    r=$((r + 1))
done
record "jobswitches $(median < "$WORK/jobswitches")"
record "jobcpu $(median < "$WORK/jobcpu") $(tr '\n' ' ' < "$WORK/jobcpu")"
fi
fi

# ---------------------------------------------------------------- listing against gpg
timed() {  # NAME SIZE COMMAND...: wall time (ms) and peak memory (KiB) of one run
    name=$1 size=$2; shift 2
    t0=$(now_ms)
    /usr/bin/time -f "%M" -o "$WORK/time.out" "$@" >/dev/null 2>&1 || true
    t1=$(now_ms)
    echo "$t0 $t1 $(cat "$WORK/time.out")" | awk '{printf "%.0f %s\n", $2 - $1, $3}' >> "$WORK/list-$name-$size"
}
memrun() {  # NAME SIZE HOME COMMAND...: memory summed over the run's processes (KiB)
    name=$1 size=$2 home=$3; shift 3
    python3 "$MEMWATCH" --home "$home" -- "$@" 2>/dev/null | tail -1 |
        sed -n 's/.*mem_sum_kib=\([0-9]*\) mem_once_kib=\([0-9]*\).*/\1 \2/p' > "$WORK/memrun.out"
    [ -s "$WORK/memrun.out" ] && record "listmem $name $size $(cat "$WORK/memrun.out")"
}
[ $STARTUP_ONLY = 1 ] || [ $CHANGE_ONLY = 1 ] && SIZES_LISTED= || SIZES_LISTED=$SIZES
for n in $SIZES_LISTED; do
    R=$RINGS/r$n
    # The two CPUs of this size's two-core runs: the idlest ones just before, each on its own core.
    pick=$(python3 "$IDLE_CPUS")
    TWO="taskset -c $(echo "$pick" | sed -n 's/.*cpus=\([0-9,]*\).*/\1/p')"
    record "listcpus $n $(echo "$pick" | sed 's/cpus=//; s/idle_pct=//')"
    say "listing $n keys: our pgp against gpg (two cores: $pick)"
    # gpg gets a trust database of its own: run without config.txt's settings, it would rewrite the ring's
    # (its marginals, completes and depth differ), and every later pgp listing would be made afresh.
    cp "$R/pubring.trust" "$WORK/gpg-trust$n" 2>/dev/null || true
    G="gpg --homedir $R --batch --no-default-keyring --keyring $R/pubring.pgp --trustdb-name $WORK/gpg-trust$n"
    # Our pgp keeps a signature cache beside the ring: the first listing fills it (cold).
    # Each first listing is run twice (median of two), on every core and on two.
    for k in 1 2; do
        rm -f "$R/pubring.sigcache"
        timed pgp_cold "$n" env PGPPATH="$R" "$R/pgp" -kvvc " " "$R/pubring.pgp"
        rm -f "$R/pubring.sigcache"
        timed pgp_cold2 "$n" $TWO env PGPPATH="$R" "$R/pgp" -kvvc " " "$R/pubring.pgp"
    done
    rm -f "$R/pubring.sigcache"
    memrun pgp_cold "$n" "$R" env PGPPATH="$R" "$R/pgp" -kvvc " " "$R/pubring.pgp"
    memrun pgp "$n" "$R" env PGPPATH="$R" "$R/pgp" -kvvc " " "$R/pubring.pgp"
    memrun pgp_plain "$n" "$R" env PGPPATH="$R" "$R/pgp" -kvv " " "$R/pubring.pgp"
    k=1
    while [ $k -le 3 ]; do
        timed pgp "$n" env PGPPATH="$R" "$R/pgp" -kvvc " " "$R/pubring.pgp"
        timed pgp2 "$n" $TWO env PGPPATH="$R" "$R/pgp" -kvvc " " "$R/pubring.pgp"
        timed fast "$n" $G --fast-list-mode --list-sigs
        k=$((k + 1))
    done
    # gpg's check of every signature takes minutes at 10,000 keys: one run each.
    timed check "$n" $G --check-sigs
    timed check2 "$n" $TWO $G --check-sigs
    for m in pgp_cold pgp_cold2 pgp pgp2 check check2 fast; do
        record "list $m $n $(cut -d' ' -f1 "$WORK/list-$m-$n" | median) $(cut -d' ' -f2 "$WORK/list-$m-$n" | median)"
    done
done

# ---------------------------------------------------------------- after a change of the ring
: > "$WORK/change-records"
: > "$WORK/change-before"
for n in $CHANGE_SIZES; do
    if [ -n "$BEFORE" ]; then
        say "after a change of the ring: $n keys ($RUNS rounds), with $BEFORE"
        bash "$ROOT/bench/pgp/measure-change.sh" --rounds "$RUNS" --records "$WORK/change-before" $RATE \
            "$BEFORE" "$RINGS/r$n" >/dev/null
    fi
    say "after a change of the ring: $n keys ($RUNS rounds)"
    bash "$ROOT/bench/pgp/measure-change.sh" --rounds "$RUNS" --records "$WORK/change-records" $RATE \
        "$BIN/pgp" "$RINGS/r$n" >/dev/null
done
cat "$WORK/change-records" >> "$RESULTS"

# ---------------------------------------------------------------- report
say "writing $OUT"
mkdir -p "$(dirname "$OUT")"
python3 - "$RESULTS" "$OUT" "$RUNS" "$SIZES" "$COMPARE" "$PGP_ONLY" "$STARTUP_ONLY" "$WINDOW_SIZES" "$CONSOLE" \
    "$CHANGE_ONLY" "$WORK/change-records" "$ROOT/bench/pgp/change_report.py" "$WORK/change-before" "$BEFORE" <<'EOF'
import sys, platform, subprocess, datetime, os, re
res, out, runs, sizes, compare = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split(), sys.argv[5] == "1"
pgp_only = sys.argv[6] == "1"
startup_only = sys.argv[7] == "1"
window_sizes = sys.argv[8].split()
console_cmd = sys.argv[9]
change_only = sys.argv[10] == "1"
C = []
if os.path.getsize(sys.argv[11]) > 0:
    before = ["--before", sys.argv[13], sys.argv[14]] if os.path.getsize(sys.argv[13]) > 0 else []
    C = [subprocess.run([sys.executable, sys.argv[12]] + before + [sys.argv[11]], capture_output=True, text=True,
                        check=True).stdout.rstrip("\n") + "\n"]
if change_only:
    # Keep the rest of the file; put the new section in the old one's place (or at the end).
    text = open(out).read() if os.path.exists(out) else "# Performance\n"
    section = "\n".join(C)
    text, found = re.subn(r"## After a change of the ring[^\n]*\n.*?(?=\n## |\Z)", lambda m: section.rstrip("\n") + "\n",
                          text, count=1, flags=re.S)
    open(out, "w").write(text if found else text.rstrip("\n") + "\n\n" + section)
    sys.exit(0)
rows = [l.split() for l in open(res) if l.strip()]
def find(*key):
    for r in rows:
        if r[:len(key)] == list(key): return r[len(key):]
    return None
def num(x, fmt="{:.0f}"):
    try: return fmt.format(float(x))
    except (TypeError, ValueError): return "–"
def ok(value, limit):
    try: return "yes" if float(value) <= limit else "**no**"
    except (TypeError, ValueError): return "–"
cpu = subprocess.run(["sh", "-c", "grep -m1 'model name' /proc/cpuinfo | cut -d: -f2"], capture_output=True, text=True).stdout.strip()
gpgv = subprocess.run(["gpg", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
load = open("/proc/loadavg").read().split()[:3]
L = []
L.append("# Performance\n")
L.append("Written by `scripts/measure-performance.sh`; do not edit by hand. Every figure is the median of "
         f"several runs on a shared machine, so expect some spread between runs of the script.\n")
L.append(f"- Date: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}")
L.append(f"- Machine: {cpu}, {subprocess.run(['nproc'], capture_output=True, text=True).stdout.strip()} logical CPUs visible, "
         f"load average {' '.join(load)} at the end; {platform.system()} {platform.release()}; {gpgv}")
L.append(f"- Display: Xvfb 1280×1024×24 without a window manager; console: xterm\n")

L.append("## Job runner (bench/runner)\n")
L.append("`runner_bench` calls `RunBatch` with the console inline (`VURD_TERMINAL=inline`), once with the window "
         "program's Qt desktop (QProcess in a nested event loop) and once with a minimal desktop that starts the "
         "console with `posix_spawn` and waits in a blocking `waitpid`. Medians of 3 repetitions.\n")
L.append("| Measure | Qt desktop | posix_spawn desktop | Target | Met |")
L.append("|---|---|---|---|---|")
aq, asp = find("await_Qt"), find("await_Spawn")
if aq and asp:
    L.append(f"| CPU of Vurd while it awaits a 5 s job (`/bin/sleep 5`), % of one core | {num(aq[0], '{:.3f}')} % "
             f"({num(aq[1], '{:.2f}')} ms) | {num(asp[0], '{:.3f}')} % ({num(asp[1], '{:.2f}')} ms) | < 1 % | {ok(aq[0], 1)} |")
    L.append(f"| Context switches of Vurd during that job | {aq[3]} | {asp[3]} | | |")
fq, fs = find("first_Qt"), find("first_Spawn")
if fq and fs:
    L.append(f"| `RunBatch` to the first program line running (median / p90 / max of 30), ms | {fq[0]} / {fq[1]} / {fq[2]} "
             f"| {fs[0]} / {fs[1]} / {fs[2]} | < 20 ms | {ok(fq[0], 20)} |")
L.append("\nCPU is `getrusage(RUSAGE_SELF)` before and after `RunBatch` (the job's own processes are not counted). "
         "The first program line is a tiny program that writes `CLOCK_MONOTONIC` into a file; the time runs from the "
         "call of `RunBatch` (batch file already written) to that stamp, so it includes the information file, the "
         "configuration swap, starting the interpreter and its `@echo off` and `cls`.\n")
jc = find("jobcpu")
if jc:
    L.append(f"Whole program: the CPU time of the running `vurd` (all threads, `/proc/PID/task/*/schedstat`) from 1 s "
             f"to 4 s after launch, while its start-up job waits for a console that is held back for 5 s: "
             f"**{num(jc[0], '{:.3f}')} % of one core** (median of 3: {', '.join(jc[1:])}). Target below 1 %: {ok(jc[0], 1)}.\n")

S = []
S.append("## Start-up (the window shown, both lists filled, the program idle)\n")
S.append(f"`bench/startup/startup_probe` launches the program and watches the X server: the time runs from launch "
         "until the last screen change (XDamage on the root window; a blinking text cursor is ignored: rectangles up "
         "to 16 pixels wide, and a rectangle of at most 64 × 64 pixels damaged again at the same place) or the last "
         "CPU use of the run's processes (more than 5 % of a core in a 20 ms window) after the main window was "
         "mapped, once 500 ms have passed with neither. The run's processes are the program's descendants and every "
         "process started since the launch that carries the run's mark in its environment: GPA's and Kleopatra's "
         "listing gpg, which gpgme starts through a double fork (its parent is process 1), counts. Then the list is "
         "checked to be complete: the window's picture is taken, the watch goes on for half the start-up time (at "
         "least 1 s, at most 5 s) and the picture is taken again; activity in between resumes the watch, and the "
         "start-up time moves on. For Vurd the time includes the start-up job in its xterm console (both "
         "`pgp -kvvc` listings) and reading the listings; the main window is shown only after the lists are filled. "
         f"Warm: one unmeasured run of each program first, then {runs} rounds, each with every program on every "
         "core and then every program on two cores (Vurd, GPA, Kleopatra, in turn); medians. The two cores of a "
         "round are the two CPUs that were idlest in the second before it, each on its own physical core "
         "(`bench/startup/idle_cpus.py`); nothing keeps other jobs off them during the round. GPA and Kleopatra "
         "have the same keys in an ordinary GnuPG home.\n")
S.append(f"- Date: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}; load average {' '.join(load)} at the end\n")
def secs(x): return f"{float(x[0])/1000:.3f}" if x else "–"
def ratio(a, b):
    try: return f"{float(a) / float(b):.2f}×"
    except (TypeError, ValueError, ZeroDivisionError): return "–"
def stable(x): return f"{x[4]}/{x[3]}" if x and len(x) > 4 else "–"
S.append("| Keys | Cores | Vurd, s | Vurd window mapped, s | GPA, s | Kleopatra, s | Vurd / GPA | Target ≤ 0.5× GPA | "
         "Pictures unchanged after ready (Vurd / GPA / Kleopatra) | Lists (secret / public keys) |")
S.append("|---|---|---|---|---|---|---|---|---|---|")
for n in sizes:
    li = find("lists", n) or ["–", "–"]
    for suffix, cores in (("", "all"), ("2", "2")):
        v, g, k = (find("startup", p + suffix, n) for p in ("vurd", "gpa", "kleopatra"))
        r = ratio(v[0], g[0]) if v and g else "–"
        met = ("yes" if float(v[0]) <= 0.5 * float(g[0]) else "**no**") if v and g else "–"
        S.append(f"| {int(n):,} | {cores} | {secs(v)} | {f'{float(v[1])/1000:.3f}' if v else '–'} | {secs(g)} | "
                 f"{secs(k)} | {r} | {met} | {stable(v)} / {stable(g)} / {stable(k)} | {li[0]} / {li[1]} |")
if any(find("startup", "first", n) for n in sizes):
    S.append("\nFirst start: the same, with no check results (`pubring.sigcache`) and no kept listing beside the "
             "rings, so that the start-up job checks every certification; one such start of Vurd after each round's "
             "warm ones, on every core and on the round's two cores. Target at 10,000 keys on two cores: at most 2× "
             "GPA's warm start-up.\n")
    S.append("| Keys | Vurd first start, s | ÷ GPA warm | on 2 cores, s | ÷ GPA warm on 2 cores |")
    S.append("|---|---|---|---|---|")
    for n in sizes:
        f1, f2, g1, g2 = find("startup", "first", n), find("startup", "first2", n), find("startup", "gpa", n), find("startup", "gpa2", n)
        S.append(f"| {int(n):,} | {secs(f1)} | {ratio(f1[0], g1[0]) if f1 and g1 else '–'} | {secs(f2)} | "
                 f"{ratio(f2[0], g2[0]) if f2 and g2 else '–'} |")
rounds = [r for r in rows if r[0] == "round"]
if rounds:
    S.append("\nThe two cores of each round (CPUs, and their idle share in the second before the round): " +
             "; ".join(f"{int(n):,} keys: " + ", ".join(f"{r[3]} ({r[4].replace(',', ' %, ')} %)"
                                                       for r in rounds if r[1] == n)
                       for n in sizes if any(r[1] == n for r in rounds)) + ".")
S.append("\n### Memory\n")
S.append("| Keys | Vurd window, MiB | GPA window | Kleopatra window | Vurd, all processes, MiB | GPA | Kleopatra | "
         "Vurd / GPA window | all processes | Met (window / all) |")
S.append("|---|---|---|---|---|---|---|---|---|---|")
def mib(x, i): return f"{float(x[i])/1024:.1f}" if x else "–"
for n in sizes:
    st = [find("startup", p, n) for p in ("vurd", "gpa", "kleopatra")]
    me = [find("mem", p, n) for p in ("vurd", "gpa", "kleopatra")]
    def met(a, b):
        return ("yes" if float(a) <= float(b) else "**no**") if a and b else "–"
    S.append(f"| {int(n):,} | " + " | ".join(mib(x, 2) for x in st) + " | " + " | ".join(mib(x, 0) for x in me) +
             f" | {ratio(st[0][2], st[1][2]) if st[0] and st[1] else '–'} | "
             f"{ratio(me[0][0], me[1][0]) if me[0] and me[1] else '–'} | "
             f"{met(st[0] and st[0][2], st[1] and st[1][2])} / {met(me[0] and me[0][0], me[1] and me[1][0])} |")
if any(find("mem", "vurdfirst", n) for n in sizes):
    S.append("\nA first start (no check results, no kept listing beside the rings), all its processes, one run, "
             "against GPA's warm start-up in the same run. Target at 100,000 keys: no more than GPA's.\n")
    S.append("| Keys | Vurd first start, all processes, MiB | GPA warm, all processes, MiB | ÷ GPA | Met |")
    S.append("|---|---|---|---|---|")
    for n in sizes:
        vf, g = find("mem", "vurdfirst", n), find("mem", "gpa", n)
        S.append(f"| {int(n):,} | {mib(vf, 0)} | {mib(g, 0)} | {ratio(vf[0], g[0]) if vf and g else '–'} | "
                 f"{('yes' if float(vf[0]) <= float(g[0]) else '**no**') if vf and g else '–'} |")
wins = [(n, find("startup", "window", n)) for n in window_sizes]
wins = [(n, w) for n, w in wins if w]
if wins:
    empty = next((w for n, w in wins if int(n) == 0), None)
    S.append("\n### The window's own memory per key\n")
    S.append("Vurd started on stand-in listings (`bench/startup/make-listing.py`: the listing that `pgp -kvvc` prints "
             "for a ring of `make-rings.sh`, printed by a stand-in `pgp`), so that sizes can be measured for which no "
             f"ring is made in a run. Peak (`VmHWM`) of the window's process, median of {runs}; per key above the "
             "empty size (no public key). Target: at most 0.5 KiB per key.\n")
    S.append("| Keys | Window, MiB | KiB per key above empty | Met |")
    S.append("|---|---|---|---|")
    for n, w in wins:
        per = (float(w[2]) - float(empty[2])) / int(n) if empty and int(n) > 0 else None
        S.append(f"| {int(n):,} | {float(w[2])/1024:.1f} | {f'{per:.3f}' if per is not None else '–'} | "
                 f"{('yes' if per <= 0.5 else '**no**') if per is not None else '–'} |")
fc, fl = find("floor", "console"), find("floor", "libraries")
if fc and fl:
    lists = ", ".join(f"{float(x[0])/1000:.3f} s at {int(n):,} keys" for n in sizes for x in [find("floor", f"listings{n}")] if x)
    S.append(f"\nWhat no start-up of Vurd can go below, measured in the same run (medians of {runs}): its console alone "
             f"(`{console_cmd} -e /bin/true`) takes {float(fc[0])/1000:.3f} s and "
             f"{float(fc[1])/1024:.1f} MiB; both listings alone (`pgp -kvvc` of the secret and the public ring, "
             f"one after the other) take {lists}; the window program with its libraries loaded and nothing else "
             f"done (`vurd --version`) peaks at {float(fl[1])/1024:.1f} MiB.")
cv = {v: find("console", v) for v in ("default", "family", "file", "core", "noim")}
if all(cv.values()):
    S.append("\n### The console's start\n")
    S.append(f"`xterm … -maximized -e /bin/true` in five forms, in turn round by round ({3 * runs} rounds), medians "
             "(wall time from start to end, the window shown and closed):\n")
    S.append("| Form | ms | Looks the same as the default |")
    S.append("|---|---|---|")
    for v, form, same in (("default", f"`{console_cmd}` (the default)", "–"),
                          ("family", "`-fa \"DejaVu Sans Mono\"` (the family's own name)", "yes"),
                          ("file", "`-fa :file=…/DejaVuSansMono.ttf` (the font file's path)", "yes"),
                          ("core", "`-fn fixed` (a core X font, no Xft/fontconfig)", "no: another font"),
                          ("noim", "default with `openIm: false` (no input method)", "yes, but dead keys and compose "
                           "sequences no longer type")):
        S.append(f"| {form} | {float(cv[v][0]):.1f} | {same} |")
S.append("\nRatios are to GPA in the same run. Kleopatra runs under `dbus-run-session`; its figures include that "
         "wrapper's start. \"Window\" memory is the peak (`VmHWM`) of the process that owns the window "
         "(`_NET_WM_PID`), median of the timed runs on every core; \"all processes\" is the sum of the peaks of every "
         "process of one more run (the window, the console and what runs in it, pgp, gpg — also the one gpgme starts "
         "through a double fork —, gpg-agent and the other GnuPG daemons of that home, whether started by this run or "
         "before; `bench/startup/memwatch.py`, sampled every 5 ms, found like the probe's processes by their parents "
         "and the run's mark). Targets: start-up at most half of GPA's, memory no more than GPA's, both from the same "
         "run.\n")
L += S

P = []
P.append("## pgp\n")
P.append("Wall time of one listing of `pubring.pgp` into /dev/null (`pgp -kvvc \" \"`, first listing without "
         "`pubring.sigcache`: median of 2; later listings: median of 3) against gpg on the same ring (`--check-sigs`: "
         "one run), on every core and on two (the two CPUs that were idlest in the second before each size, each on "
         "its own physical core: `bench/startup/idle_cpus.py`). Memory: the sum of the peaks of every process of "
         "one run (pgp and the gpg runs it starts; `bench/startup/memwatch.py`).\n")
P.append(f"- Date: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}; load average {' '.join(load)} at the end")
lc = [r for r in rows if r[0] == "listcpus"]
if lc:
    P.append("- Two cores: " + "; ".join(f"{int(r[1]):,} keys CPUs {r[2]} (idle {r[3].replace(',', ' %, ')} % before)" for r in lc))
P.append("")
P.append("| Keys | first listing, s | 2 cores | later listing, s | 2 cores | `gpg --check-sigs`, s | 2 cores | "
         "`gpg --fast-list-mode --list-sigs`, s | MiB first / later / without check |")
P.append("|---|---|---|---|---|---|---|---|---|")
sec = lambda x: num(float(x[0]) / 1000, "{:.2f}") if x and x[0] != "–" else "–"
for n in sizes:
    c, c2, w, w2, k, k2, f = (find("list", m, n) for m in ("pgp_cold", "pgp_cold2", "pgp", "pgp2", "check", "check2", "fast"))
    mm = [find("listmem", m, n) for m in ("pgp_cold", "pgp", "pgp_plain")]
    mib = " / ".join(num(float(x[0]) / 1024, "{:.1f}") if x else "–" for x in mm)
    P.append(f"| {int(n):,} | {sec(c)} | {sec(c2)} | {sec(w)} | {sec(w2)} | {sec(k)} | {sec(k2)} | {sec(f)} | {mib} |")
P.append("\nTargets for the first listing: at most 1 s at 1,000 keys and 5 s at 10,000 keys on two cores, and never "
         "slower than `gpg --check-sigs` with the same cores.\n")
P.append("The rings come from `bench/startup/make-rings.sh`: N ed25519 keys made in parallel GnuPG homes (four; "
         "sixty for 100,000 keys), each certified by exactly three keys, the three made before it in its home "
         "(wrapping round), joined into one keybox `pubring.pgp` (`bench/startup/packets-to-keybox.py`), plus two "
         "own keys in "
         "`secring.pgp` whose public parts are also in `pubring.pgp`.\n")
if pgp_only and os.path.exists(out):
    # Keep the rest of the file; drop the old pgp section (and the listing section it replaces).
    text = open(out).read()
    text = re.sub(r"\n## (pgp|Key listing)[^\n]*\n.*?(?=\n## |\Z)", "\n", text, flags=re.S).rstrip("\n")
    open(out, "w").write(text + "\n\n" + "\n".join(P) + "\n")
    sys.exit(0)
if startup_only and os.path.exists(out):
    # Keep the rest of the file; put the new start-up section in the old one's place.
    text = open(out).read()
    section = "\n".join(S).rstrip("\n") + "\n"
    text, found = re.subn(r"## Start-up[^\n]*\n.*?(?=\n## |\Z)", lambda m: section, text, count=1, flags=re.S)
    open(out, "w").write(text if found else text.rstrip("\n") + "\n\n" + section)
    sys.exit(0)
L += P
L += [""] + C if C else []
open(out, "w").write("\n".join(L) + "\n")
EOF
cat "$RESULTS" >&2
say "done: $OUT"
