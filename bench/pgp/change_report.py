#!/usr/bin/env python3
"""The Markdown section of bench/pgp/measure-change.sh's figures.

    change_report.py [--before RECORDS2 LABEL] RECORDS [HEADING]

RECORDS holds the lines that measure-change.sh records (one run or several, of any sizes):
  changering KEYS KIND SIGNER BASE DIR
  change KEYS KA_S LIST_S PGP_KIB SUM_KIB GPG_S GPG_KIB GPG_SUM_KIB ROUNDS LISTED all
  change2 (the same on two CPUs) ... LISTED CPUS
  same KEYS FIRST LATER KEPT KEPT_BY NEXT NEXT_BY BYTES
  start KEYS START RING WALL_S PGP_KIB SUM_KIB KEPT/ROUNDS
  startexec KEYS START RING GPG_RUNS HOW
  add KEYS KA_S KA_SUM IMPORT_S IMPORT_SUM KF_S KF_SUM RECV_S RECV_SUM ROUNDS
  opensslrate VERIFY_PER_S CPU SOURCE
  floor KEYS CPUS CHECKS RATE FIRST_S SUM_KIB PGP_KIB GPG_FAST_S ROUNDS
  parttime KEYS PART SECONDS
The last record of a kind and size counts. HEADING (default "## After a change of the ring") is the
section's first line. With --before, RECORDS2 (the same measurement with another pgp, LABEL) follows
under its own heading.
"""
import datetime
import os
import sys

MIB = 1024.0


def load(path):
    rows = {}
    for line in open(path):
        f = line.split()
        if f:
            key = tuple(f[:4]) if f[0] in ("start", "startexec") else tuple(f[:3]) if f[0] == "parttime" else tuple(f[:2])
            rows[key] = f
    return rows


def num(x, fmt="{:.3f}"):
    try:
        return fmt.format(float(x))
    except (TypeError, ValueError):
        return "–"


def ratio(a, b):
    try:
        return f"{float(a) / float(b):.2f}×"
    except (TypeError, ValueError, ZeroDivisionError):
        return "–"


def met(ok):
    return "–" if ok is None else ("yes" if ok else "**no**")


def mib(kib):
    return num(float(kib) / MIB, "{:.1f}") if kib not in (None, "-") else "–"


def sizes(rows, kind):
    return sorted({int(k[1]) for k in rows if k[0] == kind})


def change_table(rows, out):
    if not sizes(rows, "change"):
        return
    out.append("### One key added, then the next listing\n")
    out.append("| Keys | CPUs | `pgp -ka`, s | next `pgp -kvvc`, s | `gpg --fast-list-mode --list-sigs`, s | ÷ gpg | "
               "pgp's peak, MiB | Σ, MiB | gpg's Σ, MiB | new key listed | Target | Met |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for n in sizes(rows, "change"):
        for kind in ("change", "change2"):
            r = rows.get((kind, str(n)))
            if not r:
                continue
            _, _, ka, wall, top, total, gwall, _, gsum, _, listed = r[:11]
            cpus = r[11] if len(r) > 11 else "all"
            peak = float(top) / MIB
            if n >= 100000:
                target, ok = "pgp ≤ 32 MiB, ≤ 1.3× gpg", peak <= 32 and float(wall) <= 1.3 * float(gwall)
            elif n >= 10000:
                target, ok = "pgp ≤ 16 MiB", peak <= 16
            else:
                target, ok = "–", None
            out.append(f"| {n:,} | {cpus} | {num(ka)} | {num(wall)} | {num(gwall)} | {ratio(wall, gwall)} | "
                       f"{peak:.1f} | {mib(total)} | {mib(gsum)} | {listed} | {target} | {met(ok)} |")


def same_table(rows, out):
    if not sizes(rows, "same"):
        return
    out.append("\n### The listing after the change, byte for byte\n")
    out.append("Against the same ring's listing without check cache and kept listing (first), with the check "
               "cache only (later), the kept one (its file there and left as it was), and the next listing of the "
               "changed ring itself (kept: from the file that the listing after the change wrote; fresh: listed "
               "again). \"differs: N\" is the number of lines of either side that differ.\n")
    out.append("| Keys | bytes | first | later | kept | next after the change | Met |")
    out.append("|---|---|---|---|---|---|---|")
    for n in sizes(rows, "same"):
        _, _, first, later, kept, kept_by, nxt, next_by, size = rows[("same", str(n))][:9]
        ok = all(x == "identical" for x in (first, later, kept, nxt))
        show = lambda x: x.replace("differs:", "differs: ") + (" lines" if x.startswith("differs") else "")
        out.append(f"| {n:,} | {int(size):,} | {show(first)} | {show(later)} | {show(kept)} "
                   f"({'from its file' if kept_by == 'kept' else 'not settled'}) | {show(nxt)} ({next_by}) | "
                   f"{met(ok)} |")


def start_table(rows, out):
    if not sizes(rows, "start"):
        return
    out.append("\n### Starts on a new directory\n")
    out.append("A copy of the ring without check cache, kept listings and trust databases; each start is the "
               "start-up job's two listings, `pgp -kvvc \" \" secring.pgp` then `pgp -kvvc \" \" pubring.pgp`. "
               "\"Kept\": the listing's kept file was there before and left as it was (in how many rounds); gpg "
               "runs: `execve` of gpg counted by `strace -f` in one more round. Target: the second start uses "
               "the kept listing.\n")
    out.append("| Keys | Ring | 1st start, s | 2nd, s | 3rd, s | kept (1st / 2nd / 3rd) | gpg runs (1st / 2nd / 3rd) | "
               "Σ MiB (1st / 2nd / 3rd) | Met |")
    out.append("|---|---|---|---|---|---|---|---|---|")
    for n in sizes(rows, "start"):
        for ring in ("secring", "pubring"):
            s = [rows.get(("start", str(n), str(i), ring)) for i in (1, 2, 3)]
            e = [rows.get(("startexec", str(n), str(i), ring)) for i in (1, 2, 3)]
            if not all(s):
                continue
            second_kept = s[1][7].split("/")[0] == s[1][7].split("/")[1] and (not e[1] or e[1][4] == "0")
            out.append(f"| {n:,} | `{ring}.pgp` | " + " | ".join(num(x[4]) for x in s) + " | " +
                       " / ".join(x[7] for x in s) + " | " + " / ".join(x[4] if x else "–" for x in e) + " | " +
                       " / ".join(mib(x[6]) for x in s) + f" | {met(second_kept)} |")


def add_table(rows, out):
    if not sizes(rows, "add"):
        return
    out.append("\n### One key into the ring: `-ka` and `-kf` against gpg\n")
    out.append("Each on a fresh copy of the listed ring; `-kf 0xKEYID +force=on` from a key server on loopback "
               "(`tests/pgp/lookup/fake_hkp.py` in a network namespace of its own), against `gpg --import` and "
               "`gpg --recv-keys` of the same key into a copy of the same ring (its dirmngr started by the run, "
               "like pgp's). Target at 10,000 keys: at most 2× gpg.\n")
    out.append("| Keys | `pgp -ka`, s | `gpg --import`, s | ÷ | `pgp -kf`, s | `gpg --recv-keys`, s | ÷ | "
               "Σ MiB `-ka` / `--import` / `-kf` / `--recv-keys` | Met |")
    out.append("|---|---|---|---|---|---|---|---|---|")
    for n in sizes(rows, "add"):
        _, _, ka, kas, imp, imps, kf, kfs, recv, recvs = rows[("add", str(n))][:10]
        ok = float(ka) <= 2 * float(imp) and float(kf) <= 2 * float(recv) if 10000 <= n < 100000 else None
        out.append(f"| {n:,} | {num(ka)} | {num(imp)} | {ratio(ka, imp)} | {num(kf)} | {num(recv)} | "
                   f"{ratio(kf, recv)} | {mib(kas)} / {mib(imps)} / {mib(kfs)} / {mib(recvs)} | {met(ok)} |")


def floor_table(rows, out):
    if not sizes(rows, "floor"):
        return
    out.append("\n### The first listing on two CPUs against the Ed25519 floor\n")
    rates = [r for k, r in rows.items() if k[0] == "opensslrate"]
    how = sorted({f"`openssl speed -seconds 3 ed25519` on the first of the two CPUs" if r[3] == "openssl-speed"
                  else "given to the script (`--rate`)" for r in rates})
    out.append("The floor is the certifications checked (the listing's `sig!` and `sig-` lines) ÷ (OpenSSL's own "
               "Ed25519 verify rate on one core × 2) + gpg's fast listing on the same two CPUs; the rate is "
               f"{' or '.join(how) or 'not measured'}. The first listing has no check cache and no kept listing. "
               "Target: at most 1.5× the floor.\n")
    out.append("| Keys | CPUs | checks | verifications/s, one core | checks alone, s | gpg's fast listing, s | "
               "floor, s | first listing, s | ÷ floor | pgp's peak / Σ, MiB | Met |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|")
    for n in sizes(rows, "floor"):
        _, _, cpus, checks, rate, first, total, top, gfast = rows[("floor", str(n))][:9]
        alone = int(checks) / (float(rate) * 2)
        floor = alone + float(gfast)
        out.append(f"| {n:,} | {cpus} | {int(checks):,} | {float(rate):,.0f} | {alone:.3f} | {num(gfast)} | "
                   f"{floor:.3f} | {num(first)} | {float(first) / floor:.3f}× | {mib(top)} / {mib(total)} | "
                   f"{met(float(first) <= 1.5 * floor)} |")


def tables(rows, out):
    rounds = sorted({r[9] for k, r in rows.items() if k[0] == "change" and len(r) > 9})
    if rounds:
        out.append(f"Rounds: {', '.join(rounds)}.\n")
    took = [(int(k[1]), k[2], r[3]) for k, r in rows.items() if k[0] == "parttime"]
    if took:
        out.append("Time each part took: " + "; ".join(
            f"{n:,} keys: " + ", ".join(f"{p} {t} s" for m, p, t in took if m == n)
            for n in sorted({m for m, _, _ in took})) + ".\n")
    for part in (change_table, same_table, start_table, add_table, floor_table):
        part(rows, out)


def main():
    args = sys.argv[1:]
    before = None
    if len(args) >= 3 and args[0] == "--before":
        before, args = (args[1], args[2]), args[3:]
    if not args:
        sys.exit(__doc__)
    rows = load(args[0])
    out = [args[1] if len(args) > 1 else "## After a change of the ring", ""]
    out.append("`bench/pgp/measure-change.sh` on copies of the rings (never the rings themselves), each "
               "command through `bench/pgp/listing_run.py`: wall time, pgp's own peak (`VmHWM`) and Σ, the sum of "
               "the peaks of every process of the run (pgp, gpg, gpg-agent, dirmngr). The change is one new "
               "Ed25519 key with a Curve25519 subkey, made in a throw-away GnuPG home and certified by the ring's "
               "own key (`bench/pgp/make-one-key.sh`), added with `pgp -ka ONE.asc pubring.pgp` to a copy whose "
               "check cache and kept listing come from a listing before. Medians of the rounds; pgp and gpg in "
               "turn, each on its own copy. gpg's fast listing runs with `--no-auto-check-trustdb` (on a fresh "
               "copy and without `config.txt`'s settings it would check the trust database first each time).\n")
    loadavg = " ".join(open("/proc/loadavg").read().split()[:3])
    out.append(f"- Date: {datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%d %H:%M UTC')}; "
               f"{len(os.sched_getaffinity(0))} CPUs; load average {loadavg} at the end\n")
    signers = sorted({(int(k[1]), r[2]) for k, r in rows.items() if k[0] == "changering"})
    if any(kind != "own" for _, kind in signers):
        out.append("Certifier other than the ring's own key (the ring holds no secret): " +
                   ", ".join(f"{n:,} keys: a signer key added before the listing" for n, kind in signers
                             if kind != "own") + ".\n")
    tables(rows, out)
    if before:
        # The same measurement with another pgp (the one before a change), size by size just before.
        old = [f"\n### Before: the same with `{before[1]}`\n",
               "Measured just before the figures above, size by size, on the same rings and copies of the same "
               "kind.\n"]
        tables(load(before[0]), old)
        out += [line.replace("### ", "#### ", 1) if line.lstrip("\n").startswith("### ") and i else line
                for i, line in enumerate(old)]
    print("\n".join(out))


if __name__ == "__main__":
    main()
