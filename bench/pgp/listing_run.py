#!/usr/bin/env python3
"""One measured run, and the table of many (helper of measure-listing.sh).

    listing_run.py run OUT ERR -- COMMAND...
    listing_run.py table RESULTS

run: starts COMMAND with stdin from /dev/null, stdout into OUT and stderr into ERR, and prints

    wall_s=W cpu_s=C mem_sum_kib=S mem_max_kib=M procs=N names=pgp,gpg,... top_kib=T

This process is made a child subreaper, so every process of the run stays below it, also one
that a double fork or a daemon start leaves without its parent (gpg-agent, dirmngr). Every 2 ms
it walks that tree (/proc/PID/task/*/children) and keeps each process's peak resident size
(VmHWM, the last value read); mem_sum_kib is the sum over the processes, mem_max_kib the largest
one, T the peak of COMMAND's own process (pgp itself, when COMMAND is pgp, or env or taskset that
exec it). W is the wall time until COMMAND ends (a thread waits for it); C the user+system CPU of
every process of the run (wait4 of COMMAND includes what COMMAND waited for; the orphans are
reaped here). What the run leaves behind is waited for at most 5 s, GnuPG daemons not at all;
then it is stopped (SIGTERM, 2 s later SIGKILL) and reaped, its CPU counted. A process that
lives less than 2 ms can be missed. The exit status is COMMAND's.

table: RESULTS holds tab-separated lines "DIR KEYS MODE LABEL ROUND WALL CPU SUM MAX IDENT",
MODE warm or cold, LABEL a pgp binary or a gpg command (starting with "gpg"), IDENT yes/no/-
(whether the stdout equals the reference's); prints a Markdown table per ring and mode, medians
over the rounds, each pgp binary against each gpg command.
"""
import ctypes
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

DAEMONS = {"gpg-agent", "dirmngr", "keyboxd", "scdaemon"}


def children(pid):
    out = []
    try:
        for t in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{t}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out


def status(pid):
    """(name, VmHWM in KiB) of a live process, None for a zombie or a gone one."""
    name = hwm = None
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("Name:"):
                    name = line.split(None, 1)[1].strip()
                elif line.startswith("VmHWM:"):
                    hwm = int(line.split()[1])
    except OSError:
        return None
    return (name, hwm) if hwm is not None else None


def reap(pids, top):
    """Reaps those of pids (children of this process, not top) that have ended; their CPU s."""
    cpu = 0.0
    for pid in pids:
        if pid != top:
            try:
                p, _, ru = os.wait4(pid, os.WNOHANG)
            except ChildProcessError:
                continue
            if p:
                cpu += ru.ru_utime + ru.ru_stime
    return cpu


def run(out, err, cmd):
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    me = os.getpid()
    peak, names = {}, {}
    cpu = 0.0
    done = {}

    def wait_top():  # COMMAND's end, to the microsecond: its own blocking wait
        _, st, ru = os.wait4(top, 0)
        done.update(t=time.monotonic(), code=os.waitstatus_to_exitcode(st), cpu=ru.ru_utime + ru.ru_stime)

    with open(os.devnull, "rb") as i, open(out, "wb") as o, open(err, "wb") as e:
        t0 = time.monotonic()
        top = subprocess.Popen(cmd, stdin=i, stdout=o, stderr=e).pid
    waiter = threading.Thread(target=wait_top)
    waiter.start()
    while True:
        mine = children(me)
        cpu += reap(mine, top)
        alive, todo = [], list(mine)
        while todo:
            pid = todo.pop()
            todo += children(pid)
            s = status(pid)
            if s:
                names[pid], peak[pid] = s[0], max(peak.get(pid, 0), s[1])
                alive.append(pid)
        if "t" in done:
            rest = [p for p in alive if p != top]
            if not rest:
                break
            late = time.monotonic() - done["t"]
            if all(names.get(p) in DAEMONS for p in rest) or late > 5:
                for p in rest:
                    try:
                        os.kill(p, signal.SIGTERM if late < 7 else signal.SIGKILL)
                    except OSError:
                        pass
        time.sleep(0.002)
    waiter.join()
    cpu += reap(children(me), top)
    print(f"wall_s={done['t'] - t0:.4f} cpu_s={cpu + done['cpu']:.3f} mem_sum_kib={sum(peak.values())} "
          f"mem_max_kib={max(peak.values(), default=0)} procs={len(peak)} "
          f"names={','.join(names[p] for p in sorted(peak, key=lambda p: -peak[p]))} top_kib={peak.get(top, 0)}",
          flush=True)
    return done["code"]


def table(path):
    rows = [line.rstrip("\n").split("\t") for line in open(path) if line.strip()]
    groups = {}
    for d, keys, mode, label, _, wall, cpu, s, m, ident in rows:
        g = groups.setdefault((d, keys, mode), {})
        g.setdefault(label, []).append((float(wall), float(cpu), int(s), int(m), ident))

    def med(runs, i):
        return statistics.median(r[i] for r in runs)

    for (d, keys, mode), g in groups.items():
        peers = [label for label in g if label.startswith("gpg")]
        pgps = [label for label in g if not label.startswith("gpg")]
        n = len(next(iter(g.values())))
        print(f"\n### {int(keys):,} keys, {mode} ({d}, median of {n})\n")
        head = "| Keys | Binary | pgp s | CPU s | Σ peak MiB | largest process MiB |"
        line = "|---|---|---|---|---|---|"
        for p in peers:
            head += f" `{p}` s | its Σ MiB | pgp/gpg time | pgp/gpg Σ memory |"
            line += "---|---|---|---|"
        print(head + " identical |")
        print(line + "---|")
        for b in pgps:
            r = g[b]
            cells = [f"{int(keys):,}", f"`{b}`", f"{med(r, 0):.3f}", f"{med(r, 1):.3f}",
                     f"{med(r, 2) / 1024:.1f}", f"{med(r, 3) / 1024:.1f}"]
            for p in peers:
                q = g[p]
                cells += [f"{med(q, 0):.3f}", f"{med(q, 2) / 1024:.1f}",
                          f"{med(r, 0) / med(q, 0):.2f}", f"{med(r, 2) / med(q, 2):.2f}"]
            cells.append("yes" if all(x[4] == "yes" for x in r) else "**no**")
            print("| " + " | ".join(cells) + " |")


def main():
    a = sys.argv[1:]
    if len(a) >= 5 and a[0] == "run" and a[3] == "--":
        sys.exit(run(a[1], a[2], a[4:]))
    if len(a) == 2 and a[0] == "table":
        return table(a[1])
    sys.exit(__doc__)


if __name__ == "__main__":
    main()
