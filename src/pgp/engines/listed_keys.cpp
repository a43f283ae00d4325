/*
 * Packs a key listing into flat tables and answers lookups by fingerprint or key ID with binary
 * searches. Add gives each key the next listing position, which indexes states_ and uid_; the two
 * search tables carry it as `order`, so Seal can sort them without losing the link. A lookup
 * before Seal, or after a further Add, would search unsorted tables. User ID views point into
 * text_, so a later Add can invalidate them.
 */
#include "pgp/engines/listed_keys.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "pgp/base/visible.h"

namespace vurd::pgp {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Stored as the size in uid_, which keeps size 0 free for a user ID that is present but empty.
constexpr uint32_t kNoUid = std::numeric_limits<uint32_t>::max();

}  // namespace

bool HexBytes(std::string_view hex, uint8_t* out, size_t n) {
    if (hex.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // "A7" gives 10 << 4 | 7 = 167. When a later digit is bad, the bytes before it have
        // already been written to `out`.
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool KeyIdNumber(std::string_view hex, uint64_t& out) {
    uint8_t b[8];
    if (!HexBytes(hex, b, 8)) return false;
    out = 0;
    // The first byte ends up highest, so numeric order matches the order of the hex digits.
    for (uint8_t x : b) out = out << 8 | x;
    return true;
}

void ListedKeys::Add(const Key& key) {
    const auto order = static_cast<uint32_t>(states_.size());
    states_.push_back({key.revoked, key.expired, key.invalid, key.disabled, key.expires});
    ByFpr f{};
    f.order = order;
    // A fingerprint that is not 40 hex digits gets no entry here, though the key still takes its
    // place in states_ and uid_.
    if (HexBytes(key.fingerprint, f.fpr, sizeof f.fpr)) byFpr_.push_back(f);
    uint64_t id = 0;
    if (KeyIdNumber(key.keyId, id))
        byId_.push_back({static_cast<uint32_t>(id >> 32), static_cast<uint32_t>(id), order});
    if (key.userIds.empty()) {
        uid_.emplace_back(0, kNoUid);
    } else {
        const std::string shown = Visible(key.userIds[0], false);
        // The offset is taken before the text is appended: "Ann" is stored as (0, 3), then "Bob B"
        // as (3, 5).
        uid_.emplace_back(static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(shown.size()));
        text_ += shown;
    }
}

void ListedKeys::Seal() {
    std::sort(byFpr_.begin(), byFpr_.end(), [](const ByFpr& a, const ByFpr& b) {
        int c = std::memcmp(a.fpr, b.fpr, sizeof a.fpr);
        // Equal fingerprints stay in listing order, so lower_bound lands on the first one listed.
        return c != 0 ? c < 0 : a.order < b.order;
    });
    std::sort(byId_.begin(), byId_.end(), [](const ById& a, const ById& b) {
        return a.id() != b.id() ? a.id() < b.id() : a.order < b.order;
    });
}

std::optional<ListedState> ListedKeys::ByFingerprint(std::string_view fingerprint) const {
    ByFpr want{};
    if (!HexBytes(fingerprint, want.fpr, sizeof want.fpr)) return std::nullopt;
    auto it = std::lower_bound(byFpr_.begin(), byFpr_.end(), want, [](const ByFpr& a, const ByFpr& b) {
        return std::memcmp(a.fpr, b.fpr, sizeof a.fpr) < 0;
    });
    if (it == byFpr_.end() || std::memcmp(it->fpr, want.fpr, sizeof want.fpr) != 0) return std::nullopt;
    return states_[it->order];
}

bool ListedKeys::FindSigner(std::string_view keyId, std::optional<std::string_view>& firstUid) const {
    uint64_t id = 0;
    if (!KeyIdNumber(keyId, id)) return false;
    auto it = std::lower_bound(byId_.begin(), byId_.end(), id,
                               [](const ById& a, uint64_t v) { return a.id() < v; });
    // lower_bound gives the first ID not less than the wanted one, so equality must still be
    // checked.
    if (it == byId_.end() || it->id() != id) return false;
    const auto& [from, n] = uid_[it->order];
    firstUid =
        n == kNoUid ? std::nullopt : std::optional<std::string_view>(std::string_view(text_).substr(from, n));
    return true;
}

bool ListedKeys::EveryKey(const std::function<bool(std::string_view, const ListedState&)>& fn) const {
    // Fewer fingerprints than states means some key lacks one; this is refused before fn sees any
    // key.
    if (byFpr_.size() != states_.size()) return false;
    static const char kHex[] = "0123456789ABCDEF";
    char hex[40];
    // Runs in fingerprint order, duplicates included. `hex` is overwritten each round, so fn must
    // copy what it wants to keep.
    for (const ByFpr& f : byFpr_) {
        for (size_t i = 0; i < sizeof f.fpr; ++i) {
            hex[2 * i] = kHex[f.fpr[i] >> 4];
            hex[2 * i + 1] = kHex[f.fpr[i] & 15];
        }
        if (!fn(std::string_view(hex, sizeof hex), states_[f.order])) return false;
    }
    return true;
}

}  // namespace vurd::pgp
