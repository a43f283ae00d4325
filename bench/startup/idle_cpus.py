#!/usr/bin/env python3
"""The two CPUs that other jobs use least, for the two-core runs of a measurement.

    idle_cpus.py [--count N] [--sample S]

Reads /proc/stat twice, S seconds apart (default 1), and among the CPUs this process may run on
picks the N (default 2) that were idle the largest share of that time, each on another physical
core (/sys/devices/system/cpu/cpuK/topology): a CPU counts as idle as its busier hyperthread
sibling, since a sibling's work slows it too. Prints one line:

    cpus=13,14 idle_pct=99.0,98.5

idle_pct is each chosen CPU's idle share (its busier sibling's) in the sample. Nothing can keep
other jobs off those CPUs afterwards; the share says how quiet they were just before.
"""
import os
import sys
import time


def snapshot():
    cpus = {}
    with open("/proc/stat") as f:
        for line in f:
            name = line.split(maxsplit=1)[0]
            if name.startswith("cpu") and name[3:].isdigit():
                v = [int(x) for x in line.split()[1:]]
                cpus[int(name[3:])] = (sum(v), v[3] + (v[4] if len(v) > 4 else 0))  # total, idle+iowait
    return cpus


def topology(cpu, name):
    try:
        with open(f"/sys/devices/system/cpu/cpu{cpu}/topology/{name}") as f:
            return f.read().strip()
    except OSError:
        return None


def siblings(cpu):
    text = topology(cpu, "thread_siblings_list")
    out = set()
    for part in (text or str(cpu)).split(","):
        a, _, b = part.partition("-")
        out.update(range(int(a), int(b or a) + 1))
    return out


def main():
    count, sample = 2, 1.0
    args = sys.argv[1:]
    while args:
        if args[0] == "--count" and len(args) > 1:
            count, args = int(args[1]), args[2:]
        elif args[0] == "--sample" and len(args) > 1:
            sample, args = float(args[1]), args[2:]
        else:
            sys.exit(__doc__)
    allowed = os.sched_getaffinity(0)
    a = snapshot()
    time.sleep(sample)
    b = snapshot()
    idle = {}
    for c in b:
        if c in a:
            total = b[c][0] - a[c][0]
            idle[c] = (b[c][1] - a[c][1]) / total if total > 0 else 1.0
    score = {c: min(idle.get(s, 1.0) for s in siblings(c)) for c in idle if c in allowed}
    chosen, cores = [], set()
    for c in sorted(score, key=lambda c: (-score[c], c)):
        core = (topology(c, "physical_package_id"), topology(c, "core_id")) if topology(c, "core_id") else ("cpu", c)
        if core in cores:
            continue
        chosen.append(c)
        cores.add(core)
        if len(chosen) == count:
            break
    if len(chosen) < count:  # fewer cores than asked: take the idlest CPUs left
        chosen += [c for c in sorted(score, key=lambda c: -score[c]) if c not in chosen][: count - len(chosen)]
    chosen.sort()
    print("cpus=" + ",".join(map(str, chosen)) + " idle_pct=" + ",".join(f"{100 * score[c]:.1f}" for c in chosen))


if __name__ == "__main__":
    main()
