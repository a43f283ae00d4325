#!/usr/bin/env python3
"""Crafts version-4 RSA keys and certifications packet by packet, for rings that gpg would never write
itself (a certification dated before the key it certifies, one made after its signer expired, a bad
self-signature, two issuer fingerprints). Pure Python: RSA keys from random primes, SHA-256 hashes.

    craft_v4.py RECIPE OUT

RECIPE is JSON: {"seed": N, "keys": [KEY...], "certs": [CERT...], "order": [NAME...], "secret": [NAME...],
"compress": 0|1|2}. KEY: {"name", "created", "uid" (null: no user ID), "expires" (seconds after
creation, or null), "revoked" (time of a revocation of the key, or absent), "selfsig": "good"|"bad"|"none", "subkey": false|"public"|"secret"}. CERT: {"signer",
"target", "time", "hashed_fpr": [NAME...], "unhashed_fpr": [NAME...], "keyid": NAME, "keyid_hashed": false}
(the issuer key ID goes into the unhashed area, or first into the hashed one). "order" names the
keys written to OUT (default: all), "secret" those written as secret key packets (unprotected);
"compress" wraps everything in one compressed packet (1 ZIP, 2 ZLIB). Prints NAME FINGERPRINT lines.
"""
import hashlib
import json
import random
import struct
import sys
import zlib


def new_packet(tag, body):
    n = len(body)
    if n < 192:
        head = bytes([n])
    elif n < 8384:
        n -= 192
        head = bytes([(n >> 8) + 192, n & 0xFF])
    else:
        head = b"\xff" + struct.pack(">I", n)
    return bytes([0xC0 | tag]) + head + body


def mpi(n):
    return struct.pack(">H", n.bit_length()) + n.to_bytes((n.bit_length() + 7) // 8, "big")


def is_prime(n, rnd):
    if n < 4:
        return n in (2, 3)
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, r = n - 1, 0
    while d % 2 == 0:
        d, r = d // 2, r + 1
    for _ in range(24):
        x = pow(rnd.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def prime(bits, rnd):
    while True:
        c = rnd.getrandbits(bits) | (3 << (bits - 2)) | 1
        if is_prime(c, rnd) and (c - 1) % 65537:
            return c


class Rsa:
    def __init__(self, rnd, created, bits=1024):
        self.e = 65537
        p, q = prime(bits // 2, rnd), prime(bits // 2, rnd)
        if p > q:
            p, q = q, p
        self.n, self.p, self.q = p * q, p, q
        self.d = pow(self.e, -1, (p - 1) * (q - 1))
        self.u = pow(p, -1, q)
        self.created = created
        self.body = bytes([4]) + struct.pack(">I", created) + bytes([1]) + mpi(self.n) + mpi(self.e)
        self.fpr = hashlib.sha1(b"\x99" + struct.pack(">H", len(self.body)) + self.body).digest()

    def secret_body(self):
        s = mpi(self.d) + mpi(self.p) + mpi(self.q) + mpi(self.u)
        return self.body + b"\x00" + s + struct.pack(">H", sum(s) & 0xFFFF)

    def sign(self, digest):
        t = bytes.fromhex("3031300d060960864801650304020105000420") + digest
        k = (self.n.bit_length() + 7) // 8
        em = b"\x00\x01" + b"\xff" * (k - len(t) - 3) + b"\x00" + t
        return pow(int.from_bytes(em, "big"), self.d, self.n)


def sub(kind, data):
    return bytes([len(data) + 1, kind]) + data


def signature(signer, sig_class, hashed, unhashed, prefix, bad=False):
    """A version-4 signature by `signer` over `prefix` (the hashed key and user ID material)."""
    head = bytes([4, sig_class, 1, 8]) + struct.pack(">H", len(hashed)) + hashed
    digest = hashlib.sha256(prefix + head + b"\x04\xff" + struct.pack(">I", len(head))).digest()
    s = signer.sign(digest)
    if bad:
        s ^= 1 << 40
    return new_packet(2, head + struct.pack(">H", len(unhashed)) + unhashed + digest[:2] + mpi(s))


def key_prefix(key):
    return b"\x99" + struct.pack(">H", len(key.body)) + key.body


def uid_prefix(uid):
    return b"\xb4" + struct.pack(">I", len(uid)) + uid


def main(argv):
    recipe = json.load(open(argv[1]))
    rnd = random.Random(recipe.get("seed", 1))
    keys, info = {}, {}
    for k in recipe["keys"]:
        keys[k["name"]] = Rsa(rnd, k["created"])
        info[k["name"]] = k
    certs = {}
    for c in recipe.get("certs", []):
        certs.setdefault(c["target"], []).append(c)
    subkeys = {n: Rsa(rnd, info[n]["created"]) for n in keys if info[n].get("subkey")}
    out = b""
    for name in recipe.get("order", [k["name"] for k in recipe["keys"]]):
        key, k = keys[name], info[name]
        secret = name in recipe.get("secret", [])
        out += new_packet(5, key.secret_body()) if secret else new_packet(6, key.body)
        if k.get("revoked") is not None:
            hashed = sub(2, struct.pack(">I", k["revoked"])) + sub(33, b"\x04" + key.fpr)
            out += signature(key, 0x20, hashed, sub(16, key.fpr[12:]), key_prefix(key))
        if k.get("uid") is not None:
            uid = k["uid"].encode()
            out += new_packet(13, uid)
            prefix = key_prefix(key) + uid_prefix(uid)
            if k.get("selfsig", "good") != "none":
                hashed = sub(2, struct.pack(">I", k["created"])) + sub(27, b"\x03")
                if k.get("expires") is not None:
                    hashed += sub(9, struct.pack(">I", k["expires"]))
                hashed += sub(33, b"\x04" + key.fpr)
                out += signature(key, 0x13, hashed, sub(16, key.fpr[12:]), prefix, k.get("selfsig") == "bad")
            for c in certs.get(name, []):
                signer = keys[c["signer"]]
                hashed = sub(2, struct.pack(">I", c["time"]))
                if c.get("keyid_hashed"):
                    hashed += sub(16, keys[c.get("keyid", c["signer"])].fpr[12:])
                for f in c.get("hashed_fpr", [c["signer"]]):
                    hashed += sub(33, b"\x04" + keys[f].fpr)
                unhashed = sub(16, keys[c.get("keyid", c["signer"])].fpr[12:])
                for f in c.get("unhashed_fpr", []):
                    unhashed += sub(33, b"\x04" + keys[f].fpr)
                out += signature(signer, 0x10, hashed, unhashed, prefix)
        if name in subkeys:
            sk = subkeys[name]
            if k["subkey"] == "secret":
                out += new_packet(7, sk.secret_body())
            else:
                out += new_packet(14, sk.body)
            hashed = sub(2, struct.pack(">I", k["created"])) + sub(27, b"\x0c") + sub(33, b"\x04" + key.fpr)
            out += signature(key, 0x18, hashed, sub(16, key.fpr[12:]), key_prefix(key) + key_prefix(sk))
    if recipe.get("compress"):
        if recipe["compress"] == 1:
            c = zlib.compressobj(9, zlib.DEFLATED, -15)
            data = c.compress(out) + c.flush()
        else:
            data = zlib.compress(out)
        out = new_packet(8, bytes([recipe["compress"]]) + data)
    with open(argv[2], "wb") as f:
        f.write(out)
    for name, key in keys.items():
        print(name, key.fpr.hex().upper())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
