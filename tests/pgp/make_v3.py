#!/usr/bin/env python3
"""Builds a PGP 2.x key pair (version-3 RSA packets, MD5 self-signature) from the RSA numbers of a
version-4 RSA secret key that gpg exported without protection.

    make_v3.py SECRET_EXPORT USER_ID CREATED OUT_PREFIX [PASSPHRASE]

    make_v3.py encrypt PUBLIC_KEY_FILE PACKETS_FILE OUT_FILE
    make_v3.py many SECRET_EXPORT COUNT USER_ID_PREFIX OUT_FILE     (public keys only, for benchmarks)

The first form writes OUT_PREFIX.pub (public key packet, user ID, self-signature) and OUT_PREFIX.sec (secret key
packet, user ID, self-signature), as PGP 2.6 wrote them into pubring.pgp and secring.pgp. With a
pass phrase the secret numbers are IDEA-encrypted (CFB, key = MD5 of the pass phrase, a fresh
IV, resynchronised before each number) and the checksum is over the plain numbers.
The second encrypts ready-made packets (e.g. a signature packet and a literal packet, the way PGP 2.x
signed a message) for the version-3 key as PGP 2.x did: ZIP-compressed, IDEA in OpenPGP's CFB mode,
the session key RSA-encrypted in a version-3 packet. Also: make_v3.py idea-selftest
"""
import hashlib
import os
import struct
import sys
import zlib

# ---- IDEA (encryption only; CFB needs no more) ----


def _mul(a, b):
    a = a or 0x10000
    b = b or 0x10000
    return (a * b % 0x10001) & 0xFFFF


def idea_subkeys(key):
    k = int.from_bytes(key, "big")
    sub = []
    for j in range(52):
        rot = (25 * (j // 8)) % 128
        r = ((k << rot) | (k >> (128 - rot))) & ((1 << 128) - 1) if rot else k
        sub.append((r >> (112 - 16 * (j % 8))) & 0xFFFF)
    return sub


def idea_block(sub, block):
    x1, x2, x3, x4 = struct.unpack(">4H", block)
    e = 0
    for _ in range(8):
        x1 = _mul(x1, sub[e])
        x2 = (x2 + sub[e + 1]) & 0xFFFF
        x3 = (x3 + sub[e + 2]) & 0xFFFF
        x4 = _mul(x4, sub[e + 3])
        s3 = x3
        x3 = _mul(x3 ^ x1, sub[e + 4])
        s2 = x2
        x2 = _mul(((x2 ^ x4) + x3) & 0xFFFF, sub[e + 5])
        x3 = (x3 + x2) & 0xFFFF
        x1 ^= x2
        x4 ^= x3
        x2 ^= s3
        x3 ^= s2
        e += 6
    y1 = _mul(x1, sub[48])
    y2 = (x3 + sub[49]) & 0xFFFF
    y3 = (x2 + sub[50]) & 0xFFFF
    y4 = _mul(x4, sub[51])
    return struct.pack(">4H", y1, y2, y3, y4)


def idea_cfb_encrypt(sub, iv, data):
    out = bytearray()
    reg = iv
    for i in range(0, len(data), 8):
        ks = idea_block(sub, reg)
        chunk = bytes(a ^ b for a, b in zip(data[i:i + 8], ks))
        out += chunk
        if len(chunk) == 8:
            reg = chunk
    return bytes(out)


# ---- packets ----


def mpi(n):
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return struct.pack(">H", n.bit_length()) + b


def read_mpi(d, pos):
    bits = struct.unpack(">H", d[pos:pos + 2])[0]
    n = (bits + 7) // 8
    return int.from_bytes(d[pos + 2:pos + 2 + n], "big"), pos + 2 + n


def packets(d):
    pos = 0
    while pos < len(d):
        c = d[pos]
        if c & 0x40:
            tag = c & 0x3F
            l0 = d[pos + 1]
            if l0 < 192:
                hl, ln = 2, l0
            elif l0 < 224:
                hl, ln = 3, ((l0 - 192) << 8) + d[pos + 2] + 192
            else:
                hl, ln = 6, struct.unpack(">I", d[pos + 2:pos + 6])[0]
        else:
            tag = (c >> 2) & 0x0F
            lt = c & 3
            hl = 1 + (1 << lt)
            ln = int.from_bytes(d[pos + 1:pos + hl], "big")
        yield tag, d[pos + hl:pos + hl + ln]
        pos += hl + ln


def old_packet(tag, body):
    if len(body) < 256:
        return bytes([0x80 | (tag << 2)]) + bytes([len(body)]) + body
    return bytes([0x80 | (tag << 2) | 1]) + struct.pack(">H", len(body)) + body


def rsa_numbers(export, index=0):
    for tag, body in packets(export):
        if tag == 5 and index > 0:
            index -= 1
            continue
        if tag == 5:
            if body[0] != 4 or body[5] != 1:
                raise SystemExit("not a version-4 RSA secret key")
            pos = 6
            n, pos = read_mpi(body, pos)
            e, pos = read_mpi(body, pos)
            if body[pos] != 0:
                raise SystemExit("the secret key is protected; export it without a pass phrase")
            pos += 1
            d, pos = read_mpi(body, pos)
            p, pos = read_mpi(body, pos)
            q, pos = read_mpi(body, pos)
            u, pos = read_mpi(body, pos)
            return n, e, d, p, q, u
    raise SystemExit("no secret key packet")


MD5_PREFIX = bytes.fromhex("3020300c06082a864886f70d020505000410")


def sign_md5(n, d, digest):
    k = (n.bit_length() + 7) // 8
    t = MD5_PREFIX + digest
    em = b"\x00\x01" + b"\xff" * (k - len(t) - 3) + b"\x00" + t
    return pow(int.from_bytes(em, "big"), d, n)


def build(export, uid, created, passphrase, index=0):
    n, e, d, p, q, u = rsa_numbers(export, index)
    if p > q:  # PGP keeps p < q and u = p^-1 mod q
        p, q = q, p
        u = pow(p, -1, q)
    keyid = (n & ((1 << 64) - 1)).to_bytes(8, "big")
    pub_body = bytes([3]) + struct.pack(">IH", created, 0) + bytes([1]) + mpi(n) + mpi(e)
    uid_b = uid.encode("utf-8")
    h = hashlib.md5()
    h.update(b"\x99" + struct.pack(">H", len(pub_body)) + pub_body)
    h.update(uid_b)
    h.update(bytes([0x10]) + struct.pack(">I", created))
    digest = h.digest()
    sig_body = (bytes([3, 5, 0x10]) + struct.pack(">I", created) + keyid + bytes([1, 1]) + digest[:2] +
                mpi(sign_md5(n, d, digest)))
    uid_pkt, sig_pkt = old_packet(13, uid_b), old_packet(2, sig_body)

    secret = [mpi(x) for x in (d, p, q, u)]
    csum = sum(b for m in secret for b in m) & 0xFFFF
    if passphrase is None:
        protected = bytes([0]) + b"".join(secret)
    else:
        sub = idea_subkeys(hashlib.md5(passphrase.encode("utf-8")).digest())
        iv = os.urandom(8)
        stream, parts = b"", []
        for m in secret:
            reg = iv if len(stream) < 8 else stream[-8:]
            enc = idea_cfb_encrypt(sub, reg, m[2:])
            stream += enc
            parts.append(m[:2] + enc)
        protected = bytes([1]) + iv + b"".join(parts)
    sec_body = pub_body + protected + struct.pack(">H", csum)
    pub = old_packet(6, pub_body) + uid_pkt + sig_pkt
    sec = old_packet(5, sec_body) + uid_pkt + sig_pkt
    fpr = hashlib.md5(mpi(n)[2:] + mpi(e)[2:]).hexdigest().upper()
    return pub, sec, keyid.hex().upper(), fpr


def openpgp_cfb_encrypt(sub, data):
    """RFC 4880 13.9 (CFB with the 10-byte prefix and resynchronisation), as PGP 2.x used it."""
    prefix = os.urandom(8)
    prefix += prefix[6:8]
    head = idea_cfb_encrypt(sub, bytes(8), prefix)
    return head + idea_cfb_encrypt(sub, head[2:10], data)


def encrypt(pub, packets_data):
    n = e = keyid = None
    for tag, body in packets(pub):
        if tag == 6:
            n, pos = read_mpi(body, 8)
            e, pos = read_mpi(body, pos)
            keyid = (n & ((1 << 64) - 1)).to_bytes(8, "big")
            break
    key = os.urandom(16)
    dek = bytes([1]) + key + struct.pack(">H", sum(key) & 0xFFFF)
    k = (n.bit_length() + 7) // 8
    pad = bytes(b % 255 + 1 for b in os.urandom(k - len(dek) - 3))
    m = int.from_bytes(b"\x00\x02" + pad + b"\x00" + dek, "big")
    pkesk = old_packet(1, bytes([3]) + keyid + bytes([1]) + mpi(pow(m, e, n)))
    z = zlib.compressobj(9, zlib.DEFLATED, -13)
    compressed = bytes([0x80 | (8 << 2) | 3, 1]) + z.compress(packets_data) + z.flush()
    body = openpgp_cfb_encrypt(idea_subkeys(key), compressed)
    return pkesk + bytes([0x80 | (9 << 2) | 2]) + struct.pack(">I", len(body)) + body


def main(argv):
    if len(argv) == 6 and argv[1] == "many":
        with open(argv[2], "rb") as f:
            export = f.read()
        with open(argv[5], "wb") as f:
            for i in range(int(argv[3])):
                f.write(build(export, "%s %d <v3-%d@example.org>" % (argv[4], i, i), 800000000 + i, None, i)[0])
        return 0
    if len(argv) == 5 and argv[1] == "encrypt":
        with open(argv[2], "rb") as f:
            pub = f.read()
        with open(argv[3], "rb") as f:
            data = f.read()
        with open(argv[4], "wb") as f:
            f.write(encrypt(pub, data))
        return 0
    if argv[1:] == ["idea-selftest"]:
        sub = idea_subkeys(bytes.fromhex("00010002000300040005000600070008"))
        got = idea_block(sub, bytes.fromhex("0000000100020003")).hex()
        print(got)
        return 0 if got == "11fbed2b01986de5" else 1
    if len(argv) not in (5, 6):
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        export = f.read()
    pub, sec, keyid, fpr = build(export, argv[2], int(argv[3]), argv[5] if len(argv) == 6 else None)
    with open(argv[4] + ".pub", "wb") as f:
        f.write(pub)
    with open(argv[4] + ".sec", "wb") as f:
        f.write(sec)
    print(keyid, fpr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
