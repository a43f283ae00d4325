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

A KEY with "algo": "ed25519" is an Ed25519 key instead (no secret or subkey), "point" saying which
point it holds: "plain" (a prime-order point), "identity", "order2", "order4", "order8" (small order),
"mixed" (a prime-order point plus one of order 8), "y_ge_p" (the identity with y written as p + 1),
"minus_zero" (the identity with the sign bit of x set). Its signatures satisfy [S]B = R + [k]A for
k = H mod L (H = SHA-512(R || A || M)), which is what libcrypto's check takes. With "sigs": "both", [H]
clears the point's part of small order as well, which is what libgcrypt's check (unreduced H) takes; with
"libcrypto" (the default) it does not.
"""
import functools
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
    algo = 1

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
        return mpi(pow(int.from_bytes(em, "big"), self.d, self.n))


# Ed25519 in affine coordinates: slow and plain, enough for a few keys.
P25519 = 2**255 - 19
L25519 = 2**252 + 27742317777372353535851937790883648493
D25519 = -121665 * pow(121666, P25519 - 2, P25519) % P25519
SQRT_M1 = pow(2, (P25519 - 1) // 4, P25519)
IDENTITY = (0, 1)


def ed_add(a, b):
    (x1, y1), (x2, y2), p = a, b, P25519
    t = D25519 * x1 * x2 * y1 * y2 % p
    return (x1 * y2 + x2 * y1) * pow(1 + t, p - 2, p) % p, (y1 * y2 + x1 * x2) * pow(1 - t, p - 2, p) % p


def ed_mul(k, a):
    r = IDENTITY
    while k:
        if k & 1:
            r = ed_add(r, a)
        a, k = ed_add(a, a), k >> 1
    return r


def ed_x(y):
    """The even x of the point with this y, or None."""
    p = P25519
    xx = (y * y - 1) * pow(D25519 * y * y + 1, p - 2, p) % p
    x = pow(xx, (p + 3) // 8, p)
    if (x * x - xx) % p:
        x = x * SQRT_M1 % p
    if (x * x - xx) % p:
        return None
    return p - x if x & 1 else x


def ed_encode(pt, y_plus=0, sign=None):
    x, y = pt
    return ((y + y_plus) | (((x & 1) if sign is None else sign) << 255)).to_bytes(32, "little")


def ed_order(pt):
    return next((n for n in (1, 2, 4, 8) if ed_mul(n, pt) == IDENTITY), 0)


@functools.lru_cache(maxsize=None)
def ed_torsion8():
    y = 2
    while True:
        x = ed_x(y)
        if x is not None and ed_order(ed_mul(L25519, (x, y))) == 8:
            return ed_mul(L25519, (x, y))
        y += 1


ED_BASE = (ed_x(4 * pow(5, P25519 - 2, P25519) % P25519), 4 * pow(5, P25519 - 2, P25519) % P25519)


class Ed25519:
    algo = 22

    def __init__(self, rnd, created, point="plain", sigs="libcrypto"):
        t8 = ed_torsion8()
        t4 = ed_add(t8, t8)
        t2 = ed_add(t4, t4)
        self.rnd, self.a, self.both = rnd, rnd.randrange(1, L25519), sigs == "both"
        a_pt = ed_mul(self.a, ED_BASE)
        self.a, self.torsion, encoded = {
            "plain": (self.a, IDENTITY, ed_encode(a_pt)),
            "identity": (0, IDENTITY, ed_encode(IDENTITY)),
            "order2": (0, t2, ed_encode(t2)),
            "order4": (0, t4, ed_encode(t4)),
            "order8": (0, t8, ed_encode(t8)),
            "mixed": (self.a, t8, ed_encode(ed_add(a_pt, t8))),
            "y_ge_p": (0, IDENTITY, ed_encode(IDENTITY, y_plus=P25519)),
            "minus_zero": (0, IDENTITY, ed_encode(IDENTITY, sign=1)),
        }[point]
        self.encoded = encoded
        self.created = created
        oid = bytes.fromhex("2B06010401DA470F01")
        self.body = bytes([4]) + struct.pack(">I", created) + bytes([22, len(oid)]) + oid + mpi(
            int.from_bytes(b"\x40" + encoded, "big"))
        self.fpr = hashlib.sha1(b"\x99" + struct.pack(">H", len(self.body)) + self.body).digest()

    def sign(self, digest):
        """R = [r]B and S = r + k a for the first r from a random one on where [k] (and, as asked, [H])
        clears the point's part of small order."""
        n = ed_order(self.torsion)
        r = self.rnd.randrange(1, L25519)
        r_pt = ed_mul(r, ED_BASE)
        while True:
            big_r = ed_encode(r_pt)
            h = int.from_bytes(hashlib.sha512(big_r + self.encoded + digest).digest(), "little")
            k = h % L25519
            if k % n == 0 and (n == 1 or (h % n == 0) == self.both):
                s = ((r + k * self.a) % L25519).to_bytes(32, "little")
                return mpi(int.from_bytes(big_r, "big")) + mpi(int.from_bytes(s, "big"))  # as written
            r, r_pt = r + 1, ed_add(r_pt, ED_BASE)


def sub(kind, data):
    return bytes([len(data) + 1, kind]) + data


def signature(signer, sig_class, hashed, unhashed, prefix, bad=False):
    """A version-4 signature by `signer` over `prefix` (the hashed key and user ID material)."""
    head = bytes([4, sig_class, signer.algo, 8]) + struct.pack(">H", len(hashed)) + hashed
    digest = hashlib.sha256(prefix + head + b"\x04\xff" + struct.pack(">I", len(head))).digest()
    s = signer.sign(digest)
    if bad:
        s = s[:-6] + bytes([s[-6] ^ 1]) + s[-5:]
    return new_packet(2, head + struct.pack(">H", len(unhashed)) + unhashed + digest[:2] + s)


def key_prefix(key):
    return b"\x99" + struct.pack(">H", len(key.body)) + key.body


def uid_prefix(uid):
    return b"\xb4" + struct.pack(">I", len(uid)) + uid


def main(argv):
    recipe = json.load(open(argv[1]))
    rnd = random.Random(recipe.get("seed", 1))
    keys, info = {}, {}
    for k in recipe["keys"]:
        if k.get("algo") == "ed25519":
            keys[k["name"]] = Ed25519(rnd, k["created"], k.get("point", "plain"), k.get("sigs", "libcrypto"))
        else:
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
