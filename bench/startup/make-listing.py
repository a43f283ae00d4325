#!/usr/bin/env python3
"""A PGP directory whose listings stand in for a ring too large to make with gpg in a run.

    make-listing.py N OUTDIR

Writes OUTDIR/pubring.lst, the public listing that our `pgp -kvvc` prints for a ring of
bench/startup/make-rings.sh with N keys (ed25519 keys in four homes, each with its fingerprint,
its own signature and the certifications of the three keys before it in its home, wrapping
round), OUTDIR/secring.lst with the two own keys, empty pubring.pgp and secring.pgp, config.txt,
and OUTDIR/pgp, a stand-in program that prints the listing of the ring it is given. The window
program started with PGPPATH=OUTDIR reads these listings as it reads real ones: what it holds per
key can be measured at sizes for which no ring is made. Key identifiers and fingerprints are
random (seeded by N); user IDs are those of the real rings.
"""
import os
import random
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    n, out = int(sys.argv[1]), sys.argv[2]
    os.makedirs(out, mode=0o700, exist_ok=True)
    rnd = random.Random(n)
    used = set()

    def keyid():
        while True:
            k = "%06X" % rnd.getrandbits(24)
            if k not in used:
                used.add(k)
                return k

    per = (n + 3) // 4
    homes = [[(h, i, keyid()) for i in range(max(0, min(per, n - h * per)))] for h in range(4)]
    with open(os.path.join(out, "pubring.lst"), "w") as f:
        f.write("Key ring: 'pubring.pgp'\nType bits/keyID   Date       User ID\n")
        for keys in homes:
            for pos, (h, i, k) in enumerate(keys):
                f.write(f"pub   255/{k} 2026/12/25  Bench {h}-{i} <b{h}-{i}@example.org>\n")
                groups = ["%04X" % rnd.getrandbits(16) for _ in range(10)]
                f.write(f"          Key fingerprint =  {' '.join(groups[:5])}  {' '.join(groups[5:])}\n")
                for s in range(min(4, len(keys))):
                    sh, si, sk = keys[(pos - s) % len(keys)]
                    f.write(f"sig!      {sk}             Bench {sh}-{si} <b{sh}-{si}@example.org>\n")
        f.write(f"{n} matching keys found.\n")
    with open(os.path.join(out, "secring.lst"), "w") as f:
        f.write("Key ring: 'secring.pgp'\nType bits/keyID   Date       User ID\n")
        for o in (1, 2):
            f.write(f"sec   255/{keyid()} 2026/12/25  Bench Own {o} <own{o}@example.org>\n")
        f.write("2 matching keys found.\n")
    for ring in ("pubring.pgp", "secring.pgp"):
        open(os.path.join(out, ring), "a").close()
    with open(os.path.join(out, "config.txt"), "w", newline="") as f:
        f.write("language=en\r\nverbose=on\r\nCompletes_Needed=1\r\nMarginals_Needed=2\r\nCert_Depth=4\r\n")
    pgp = os.path.join(out, "pgp")
    with open(pgp, "w") as f:
        f.write('#!/bin/sh\n# Stand-in for pgp -kvvc " " RING: the listing made for RING.\n'
                'exec cat "$(dirname "$0")/$(basename "${3:?}" .pgp).lst"\n')
    os.chmod(pgp, 0o755)


if __name__ == "__main__":
    main()
