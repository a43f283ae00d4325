#!/bin/sh
# Turns a PGP directory made by make-rings.sh into a mixed PGP 2.x ring: its keys are written as a
# plain packet file (the form a ring holding version-3 keys has; takes gpg about 16 s for 1,000
# keys) and V3COUNT version-3 RSA keys
# (built by tests/pgp/make_v3.py from RSA numbers gpg makes, each with its MD5 self-signature)
# are put after every ninth key.
#   bench/pgp/make-rings.sh 900 /tmp/mix && bench/pgp/make-mixed-ring.sh /tmp/mix 100
set -eu
OUT=${1:?usage: make-mixed-ring.sh DIR V3COUNT}
COUNT=${2:?usage: make-mixed-ring.sh DIR V3COUNT}
HERE=$(cd "$(dirname "$0")" && pwd)
H="$OUT/rsa-home"; mkdir -p "$H"; chmod 700 "$H"
i=0
while [ $i -lt "$COUNT" ]; do
    printf 'Key-Type: RSA\nKey-Length: 1024\nKey-Usage: sign,encrypt\nName-Real: R%s\n%%no-protection\n%%commit\n' $i
    i=$((i + 1))
done > "$H/params"
gpg --homedir "$H" --batch --quiet --gen-key "$H/params"
gpg --homedir "$H" --batch --export-secret-keys > "$H/secret.pgp"
python3 "$HERE/../../tests/pgp/make_v3.py" many "$H/secret.pgp" "$COUNT" "Old Bench" "$OUT/v3.pgp"
gpgconf --homedir "$H" --kill gpg-agent 2>/dev/null || true
rm -rf "$H"
# The version-4 keys as pgp keeps them in a packet ring: imported by gpg into an empty file, so that
# gpg's own check marks (ring trust packets) are there.
gpg --homedir "$OUT" --batch --no-default-keyring --keyring "$OUT/pubring.pgp" --export > "$OUT/v4.export"
: > "$OUT/v4.pgp"
gpg --homedir "$OUT" --batch --quiet --no-default-keyring --keyring "$OUT/v4.pgp" --trustdb-name "$OUT/pubring.trust" \
    --import "$OUT/v4.export" 2>/dev/null
# Interleave: split both files into keys (python, standard library) and write 9 v4 keys, 1 v3 key, ...
python3 - "$OUT/v4.pgp" "$OUT/v3.pgp" "$OUT/pubring.pgp" <<'PY'
import sys
def keys(d):
    out, pos = [], 0
    while pos < len(d):
        c = d[pos]
        if c & 0x40:
            tag, l0 = c & 0x3F, d[pos + 1]
            hl, ln = (2, l0) if l0 < 192 else (3, ((l0 - 192) << 8) + d[pos + 2] + 192) if l0 < 224 else \
                (6, int.from_bytes(d[pos + 2:pos + 6], "big"))
        else:
            tag, hl = (c >> 2) & 0x0F, 1 + (1 << (c & 3))
            ln = int.from_bytes(d[pos + 1:pos + hl], "big")
        if tag in (5, 6):
            out.append(b"")
        out[-1] += d[pos:pos + hl + ln]
        pos += hl + ln
    return out
v4, v3 = keys(open(sys.argv[1], "rb").read()), keys(open(sys.argv[2], "rb").read())
ring = []
while v4 or v3:
    ring += v4[:9] + v3[:1]
    v4, v3 = v4[9:], v3[1:]
open(sys.argv[3], "wb").write(b"".join(ring))
PY
rm -f "$OUT/v4.pgp" "$OUT/v4.pgp~" "$OUT/v4.export" "$OUT/v3.pgp" "$OUT/pubring.pgp~" "$OUT/pubring.sigcache" \
    "$OUT/pubring.sigcache3"
echo "$OUT/pubring.pgp"
