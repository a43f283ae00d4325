#!/usr/bin/env python3
"""Writes N Ed25519 keys (user ID, self-signature, Curve25519 subkey with its binding) as one file of
packets, each key certified by the three keys before it (wrapping round), signed with python3-cryptography
(OpenSSL): a 10,000-key ring in seconds, where gpg's own key making and certification take hours.

    make-ed25519-ring.py N OUT [PROCESSES]

The file is what `make-rings.sh` joins from its homes' exports (bench/startup/packets-to-keybox.py turns
it into a keybox); the keys and signatures are of the same form, SHA-256 throughout.
"""
import hashlib
import multiprocessing
import struct
import sys

from cryptography.hazmat.primitives.asymmetric import ed25519, x25519
from cryptography.hazmat.primitives import serialization

ED25519 = bytes.fromhex("2B06010401DA470F01")
CV25519 = bytes.fromhex("2B060104019755010501")
RAW = dict(encoding=serialization.Encoding.Raw, format=serialization.PublicFormat.Raw)
T0 = 1700000000


def packet(tag, body):
    n = len(body)
    if n < 192:
        head = bytes([n])
    elif n < 8384:
        head = bytes([((n - 192) >> 8) + 192, (n - 192) & 0xFF])
    else:
        head = b"\xff" + struct.pack(">I", n)
    return bytes([0xC0 | tag]) + head + body


def mpi(b):
    b = b.lstrip(b"\x00")
    return struct.pack(">H", len(b) * 8 - (8 - b[0].bit_length()) if b else 0) + b


def sub(kind, data):
    return bytes([len(data) + 1, kind]) + data


def prefix(body):
    return b"\x99" + struct.pack(">H", len(body)) + body


class Key:
    def __init__(self, i):
        self.secret = ed25519.Ed25519PrivateKey.from_private_bytes(hashlib.sha256(b"key %d" % i).digest())
        point = b"\x40" + self.secret.public_key().public_bytes(**RAW)
        self.created = T0 + i
        self.body = b"\x04" + struct.pack(">I", self.created) + b"\x16" + bytes([len(ED25519)]) + ED25519 + mpi(point)
        self.fpr = hashlib.sha1(prefix(self.body)).digest()
        self.uid = b"Bench %d <b%d@example.org>" % (i, i)
        sub_secret = x25519.X25519PrivateKey.from_private_bytes(hashlib.sha256(b"sub %d" % i).digest())
        u = b"\x40" + sub_secret.public_key().public_bytes(**RAW)
        self.sub = (b"\x04" + struct.pack(">I", self.created) + b"\x12" + bytes([len(CV25519)]) + CV25519 + mpi(u)
                    + b"\x03\x01\x08\x07")

    def sign(self, sig_class, time, material, extra=b""):
        hashed = sub(2, struct.pack(">I", time)) + extra + sub(33, b"\x04" + self.fpr)
        head = bytes([4, sig_class, 22, 8]) + struct.pack(">H", len(hashed)) + hashed
        digest = hashlib.sha256(material + head + b"\x04\xff" + struct.pack(">I", len(head))).digest()
        rs = self.secret.sign(digest)
        unhashed = sub(16, self.fpr[12:])
        return packet(2, head + struct.pack(">H", len(unhashed)) + unhashed + digest[:2] + mpi(rs[:32]) + mpi(rs[32:]))


def one_key(args):
    i, n = args
    k = Key(i)
    uid_material = prefix(k.body) + b"\xb4" + struct.pack(">I", len(k.uid)) + k.uid
    out = packet(6, k.body) + packet(13, k.uid) + k.sign(0x13, k.created, uid_material, sub(27, b"\x03"))
    for j in (1, 2, 3):
        out += Key((i - j) % n).sign(0x10, T0 + n + 100, uid_material)
    out += packet(14, k.sub) + k.sign(0x18, k.created, prefix(k.body) + prefix(k.sub), sub(27, b"\x0c"))
    return out


def main(argv):
    n, out = int(argv[1]), argv[2]
    with multiprocessing.Pool(int(argv[3]) if len(argv) > 3 else None) as pool, open(out, "wb") as f:
        for block in pool.imap(one_key, ((i, n) for i in range(n)), chunksize=64):
            f.write(block)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
