#!/usr/bin/env python3
"""Memory of every process of one run, summed.

    memwatch.py [--home DIR]... -- COMMAND...

Runs COMMAND and, every 5 ms until it ends, reads /proc for the processes of the run: its
descendants; every process started since COMMAND whose environment holds the run's mark
(VURD_MEMWATCH_RUN, set for COMMAND; gpgme starts gpg through a double fork, so GPA's and
Kleopatra's listing gpg has parent 1 and is no descendant); and the GnuPG daemons (gpg-agent,
keyboxd, dirmngr, scdaemon) whose command line names one of the --home directories (gpg starts
them detached; one started by an earlier run is counted too). COMMAND's standard output is
passed through; then one line is printed:

    mem_sum_kib=N mem_once_kib=N mem_procs=N

mem_sum_kib is the sum over all those processes of each one's peak resident size (VmHWM, the
last value read), mem_once_kib the largest sum of resident sizes (VmRSS) at one sample, and
mem_procs the number of processes seen. A process that lives less than the sampling interval
can be missed; the exit status is COMMAND's. When COMMAND has ended, the processes of the run
that it left behind are watched until they end too (at most 5 s more; not the daemons).
"""
import os
import subprocess
import sys
import time

DAEMONS = (b"gpg-agent", b"keyboxd", b"dirmngr", b"scdaemon")
MARK = "VURD_MEMWATCH_RUN"


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status", "rb") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def main():
    args = sys.argv[1:]
    homes = []
    while args and args[0] == "--home":
        homes.append(os.path.realpath(args[1]).encode())
        args = args[2:]
    if args and args[0] == "--":
        args = args[1:]
    if not args:
        sys.exit(__doc__)
    me = os.getpid()
    mark = f"{MARK}={me}-{time.monotonic_ns()}".encode()
    child = subprocess.Popen(args, env=dict(os.environ, **{MARK: mark.decode().split("=", 1)[1]}))
    with open(f"/proc/{child.pid}/stat", "rb") as f:
        st = f.read()
    since = int(st[st.rfind(b")") + 2:].split()[19])  # start time of COMMAND, in clock ticks
    marked = {}  # (pid, start time) -> whether its environment holds the mark
    ended = None
    peak = {}  # pid -> (start time, VmHWM)
    once = 0
    while True:
        parent = {}
        daemons = set()
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            pid = int(d)
            try:
                with open(f"/proc/{pid}/stat", "rb") as f:
                    st = f.read()
                fields = st[st.rfind(b")") + 2:].split()
                parent[pid] = (int(fields[1]), fields[19])
                if homes and any(n in st[:st.rfind(b")")] for n in DAEMONS):
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        cmd = f.read()
                    if any(h in cmd for h in homes):
                        daemons.add(pid)
            except (OSError, IndexError, ValueError):
                continue
        ours = set(daemons)
        for pid, (_, start) in parent.items():
            if int(start) < since:
                continue
            key = (pid, start)
            if key not in marked:
                try:
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        marked[key] = mark in f.read().split(b"\0")
                except OSError:
                    marked[key] = False
            if marked[key]:
                ours.add(pid)
        for pid in parent:
            p, seen = pid, 0
            while p in parent and p > 1 and seen < 64:
                if p == me:
                    break
                p, seen = parent[p][0], seen + 1
            if p == me and pid != me:
                ours.add(pid)
        total = 0
        for pid in ours:
            hwm, rss = status_kib(pid, b"VmHWM:"), status_kib(pid, b"VmRSS:")
            if hwm is None:
                continue
            peak[(pid, parent[pid][1])] = hwm
            total += rss or 0
        once = max(once, total)
        if child.poll() is not None:
            # What the run started and left behind (a double-forked gpg still writing its list) is
            # watched to its end, for at most 5 s more; the daemons are not waited for.
            ended = ended or time.monotonic()
            if not (ours - daemons - {child.pid}) or time.monotonic() - ended > 5:
                break
        time.sleep(0.005)
    sys.stdout.flush()
    print(f"mem_sum_kib={sum(peak.values())} mem_once_kib={once} mem_procs={len(peak)}", flush=True)
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
