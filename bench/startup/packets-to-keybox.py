#!/usr/bin/env python3
"""Turns a key ring of packets into a keybox quickly.

gpg's import into a keybox rewrites the whole file for every key, so 100,000 keys would take hours.
Here the ring is cut at key boundaries into parts of PER keys, each part is imported by its own
gpg into a keybox of its own (in parallel), and the keyboxes' key blobs are joined behind the
first one's header blob: a keybox is a header blob followed by self-contained, length-prefixed
blobs, so the joined file is the keybox one import of everything would give, up to blob order.

    bench/startup/packets-to-keybox.py PACKET_RING KEYBOX [PER] [JOBS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def packets(data):
    """(tag, start, end) of each packet of an OpenPGP packet sequence."""
    at = 0
    while at < len(data):
        start, first = at, data[at]
        if not first & 0x80:
            raise ValueError(f"no packet at byte {at}")
        if first & 0x40:  # new format
            tag, at = first & 0x3F, at + 1
            o = data[at]
            if o < 192:
                length, at = o, at + 1
            elif o < 224:
                length, at = ((o - 192) << 8) + data[at + 1] + 192, at + 2
            elif o == 255:
                length, at = int.from_bytes(data[at + 1:at + 5], "big"), at + 5
            else:
                raise ValueError("partial lengths do not occur in key rings")
        else:
            tag, kind, at = (first >> 2) & 0x0F, first & 3, at + 1
            size = {0: 1, 1: 2, 2: 4}[kind]
            length, at = int.from_bytes(data[at:at + size], "big"), at + size
        at += length
        yield tag, start, at


def main():
    ring, out = sys.argv[1], sys.argv[2]
    per = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    jobs = int(sys.argv[4]) if len(sys.argv) > 4 else os.cpu_count()
    data = open(ring, "rb").read()
    starts = [s for tag, s, _ in packets(data) if tag == 6]  # public key packets
    cuts = starts[::per] + [len(data)]
    work = tempfile.mkdtemp(prefix="keybox-")
    try:
        def part(i):
            home = os.path.join(work, f"h{i}")
            os.mkdir(home, 0o700)
            src = os.path.join(home, "part.pgp")
            with open(src, "wb") as f:
                f.write(data[cuts[i]:cuts[i + 1]])
            kbx = os.path.join(home, "part.kbx")
            subprocess.run(["gpg", "--homedir", home, "--batch", "--quiet", "--no-auto-check-trustdb",
                            "--trust-model", "always", "--no-default-keyring", "--keyring", kbx,
                            "--import", src], check=True, stderr=subprocess.DEVNULL)
            return kbx
        with ThreadPoolExecutor(jobs) as pool:
            parts = list(pool.map(part, range(len(cuts) - 1)))
        with open(out + ".tmp", "wb") as joined:
            for n, kbx in enumerate(parts):
                blob = open(kbx, "rb").read()
                first = int.from_bytes(blob[0:4], "big")
                if blob[4] != 1:
                    raise ValueError(f"{kbx} does not begin with a header blob")
                joined.write(blob if n == 0 else blob[first:])
        os.replace(out + ".tmp", out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(out)


if __name__ == "__main__":
    main()
