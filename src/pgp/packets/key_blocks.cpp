/*
 * Walks the packets of a key ring in file order and groups them into keys: a primary key packet
 * opens a block, and the packets after it belong to that block until the next primary key.
 * ScanKeys says what each key is and KeyBlockSpans where it lies; KeyBlocks joins the two for
 * MergeAroundV3. The filters PublicPartOf and OnlyV3Keys make their own pass, carrying one flag
 * from a key packet to its followers. Reading ends at the first damaged packet, and what was
 * gathered so far is returned.
 */
#include "pgp/packets/key_blocks.h"

#include <algorithm>

#include "pgp/packets/hashes.h"
#include "pgp/packets/packet.h"

namespace vurd::pgp {

std::vector<RingEntry> ScanKeys(std::string_view d, bool* complete) {
    std::vector<RingEntry> out;
    size_t pos = 0;
    bool ok = true;
    // Set by a key packet and cleared by the first user ID after it, so later user IDs of the same
    // key do not replace that one.
    bool wantUid = false;
    while (pos < d.size()) {
        Packet p;
        if (!NextPacket(d, pos, p)) {
            ok = false;
            break;
        }
        std::string_view body = d.substr(p.body, p.end - p.body);
        if ((p.tag == PacketTag::kPublicKey || p.tag == PacketTag::kSecretKey) && !body.empty()) {
            RingEntry e;
            e.version = ByteAt(body, 0);
            e.secret = p.tag == PacketTag::kSecretKey;
            // The public part of a version-4 secret key is not separated here; its ID comes from gpg.
            KeyIdentity id = V3Identity(body);
            // V3Identity leaves the ID empty for a version-4 body, which then gets its SHA-1
            // identity. A version-4 secret key keeps both strings empty.
            if (id.keyId.empty() && !e.secret) id = V4Identity(body);
            e.fingerprint = std::move(id.fingerprint);
            e.keyId = std::move(id.keyId);
            out.push_back(std::move(e));
            wantUid = true;
        } else if (p.tag == PacketTag::kUserId && wantUid && !out.empty()) {
            out.back().userId.assign(body);
            wantUid = false;
        }
        pos = p.end;
    }
    if (complete) *complete = ok;
    return out;
}

std::vector<KeyBlockSpan> KeyBlockSpans(std::string_view d, size_t& lead) {
    std::vector<KeyBlockSpan> out;
    Packet p;
    size_t pos = 0;
    for (; pos < d.size() && NextPacket(d, pos, p); pos = p.end) {
        if (p.tag == PacketTag::kSecretKey || p.tag == PacketTag::kPublicKey)
            out.push_back(KeyBlockSpan{p.start, p.end});
        else if (!out.empty())
            out.back().end = p.end;
    }
    // Without a key, pos is where reading stopped, which is short of the end when a packet is
    // damaged; KeyBlocks reports the full size in that case.
    lead = out.empty() ? pos : out.front().start;
    return out;
}

std::vector<KeyBlock> KeyBlocks(std::string_view d, size_t* lead) {
    size_t first = 0;
    std::vector<KeyBlockSpan> spans = KeyBlockSpans(d, first);
    if (lead) *lead = spans.empty() ? d.size() : first;
    std::vector<RingEntry> entries = ScanKeys(d);
    std::vector<KeyBlock> out;
    for (size_t i = 0; i < spans.size() && i < entries.size(); ++i)
        out.push_back(KeyBlock{std::move(entries[i]), spans[i].start, spans[i].end});
    return out;
}

// Walks the old order and picks the new packets. With A (version 3), B and C before, and C, B and
// D in `changed`, the result is A, B, C, D: A from `before`, the others from `changed`.
std::string MergeAroundV3(std::string_view before, std::string_view changed) {
    size_t leadBefore = 0, leadChanged = 0;
    std::vector<KeyBlock> old = KeyBlocks(before, &leadBefore), now = KeyBlocks(changed, &leadChanged);
    auto isV3 = [](const KeyBlock& b) { return b.entry.version == 2 || b.entry.version == 3; };
    size_t v3Before = 0, v3Now = 0;
    for (const auto& b : old) v3Before += isV3(b);
    for (const auto& b : now) v3Now += isV3(b);
    // Only the counts are compared. A ring that had no version-3 keys also ends here, as 0 >= 0.
    if (v3Now >= v3Before) return std::string(changed);
    std::vector<bool> used(now.size(), false);
    // Returns now.size() when nothing matches. The secret flag is compared too, so a public block
    // never stands in for a secret one, and `used` lets each new block be taken once. A block
    // without a fingerprint matches nothing, so its new packets are added by the last loop.
    auto find = [&](const KeyBlock& b) {
        for (size_t i = 0; i < now.size(); ++i)
            if (!used[i] && !isV3(now[i]) && !b.entry.fingerprint.empty() &&
                now[i].entry.fingerprint == b.entry.fingerprint && now[i].entry.secret == b.entry.secret)
                return i;
        return now.size();
    };
    std::string out(changed.substr(0, leadChanged));
    for (const auto& b : old) {
        if (isV3(b)) {
            out.append(before.substr(b.start, b.end - b.start));
            continue;
        }
        size_t i = find(b);
        if (i == now.size()) continue;  // removed by gpg
        used[i] = true;
        out.append(changed.substr(now[i].start, now[i].end - now[i].start));
    }
    // Version-3 blocks are passed over because those of `before` are already in place.
    for (size_t i = 0; i < now.size(); ++i)
        if (!used[i] && !isV3(now[i])) out.append(changed.substr(now[i].start, now[i].end - now[i].start));
    return out;
}

std::string PublicPartOf(std::string_view d) {
    std::string out;
    size_t pos = 0;
    bool inV3 = false;
    while (pos < d.size()) {
        Packet p;
        if (!NextPacket(d, pos, p)) break;
        std::string_view body = d.substr(p.body, p.end - p.body);
        size_t end = 0;
        if (p.tag == PacketTag::kSecretKey || p.tag == PacketTag::kPublicKey) {
            // Any other primary key clears the flag, so its user IDs and signatures are not
            // attached to the previous version-3 key.
            inV3 = p.tag == PacketTag::kSecretKey && V3PublicEnd(body, end);
            if (inV3) {
                // 0x99 is the old-format header of a public key packet (0x80, tag 6 shifted left
                // by 2, length type 1), followed by a two-byte length: 141 bytes give 99 00 8D.
                // The body is cut at `end`, before the secret fields.
                out.push_back(static_cast<char>(0x99));
                out.push_back(static_cast<char>(end >> 8));
                out.push_back(static_cast<char>(end & 0xff));
                out.append(body.substr(0, end));
            }
        } else if (inV3 && (p.tag == PacketTag::kUserId || p.tag == PacketTag::kSignature)) {
            out.append(d.substr(p.start, p.end - p.start));
        }
        pos = p.end;
    }
    return out;
}

std::string OnlyV3Keys(std::string_view d, bool secret, const std::vector<std::string>& ids) {
    std::string out;
    size_t pos = 0;
    bool keep = false;
    while (pos < d.size()) {
        Packet p;
        if (!NextPacket(d, pos, p)) break;
        if (p.tag == PacketTag::kSecretKey || p.tag == PacketTag::kPublicKey) {
            // Scanning this one packet is enough for version, kind and key ID, so e[0] is the key
            // just read.
            std::vector<RingEntry> e = ScanKeys(d.substr(p.start, p.end - p.start));
            keep = !e.empty() && (e[0].version == 2 || e[0].version == 3) && e[0].secret == secret &&
                   (ids.empty() || std::find(ids.begin(), ids.end(), e[0].keyId) != ids.end());
        }
        // `keep` holds from one primary key to the next, so user IDs, signatures and subkeys share
        // their key's fate.
        if (keep && p.tag != PacketTag::kTrust) out.append(d.substr(p.start, p.end - p.start));
        pos = p.end;
    }
    return out;
}

std::string FormatV3Fingerprint(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 2 <= hex.size(); i += 2) {
        // i counts hex digits, so 16 falls after the eighth byte, where the gap is doubled.
        if (i) out += i == 16 ? "  " : " ";
        out += hex.substr(i, 2);
    }
    return out;
}

}  // namespace vurd::pgp
