// What is needed of every key of a ring's listing at once while the listing itself goes by key by key,
// in compact tables (sorted vectors of fixed-size records, one text buffer): per key its fingerprint and
// key ID, the flags and expiry date that a signer's state takes, and its first user ID as the listing
// shows it where the key is the signer (made visible: Visible).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pgp/engines/colons.h"

namespace vurd::pgp {

struct ListedState {
    bool revoked = false, expired = false, invalid = false, disabled = false;
    int64_t expires = 0;  // 0: never
};

class ListedKeys {
  public:
    // Keys in listing order; Seal() once they are all in, before anything is looked up.
    void Add(const Key& key);
    void Seal();
    size_t size() const { return states_.size(); }
    // The first listed key with this fingerprint (40 hex digits); nullopt when none is listed.
    std::optional<ListedState> ByFingerprint(std::string_view fingerprint) const;
    // Whether a key with this key ID (16 hex digits) is listed; `firstUid` then the first user ID of the
    // first such key, made visible (nullopt when it has none).
    bool FindSigner(std::string_view keyId, std::optional<std::string_view>& firstUid) const;
    // Calls fn(fingerprint in upper-case hex, state) for every listed key with a fingerprint, until fn
    // gives false; false then, or when a listed key has no fingerprint.
    bool EveryKey(const std::function<bool(std::string_view, const ListedState&)>& fn) const;

  private:
    struct ByFpr {
        uint8_t fpr[20];
        uint32_t order;
    };
    struct ById {  // 12 bytes: the key ID in two halves, the key's place in the listing
        uint32_t high, low, order;
        uint64_t id() const { return uint64_t{high} << 32 | low; }
    };
    std::vector<ListedState> states_;
    std::vector<ByFpr> byFpr_;
    std::vector<ById> byId_;
    std::vector<std::pair<uint32_t, uint32_t>> uid_;  // into text_; size UINT32_MAX: no user ID
    std::string text_;
};

// 2n hex digits as n bytes; false when they are not.
bool HexBytes(std::string_view hex, uint8_t* out, size_t n);
// A key ID of 16 hex digits as a number; false when it is not one.
bool KeyIdNumber(std::string_view hex, uint64_t& out);

}  // namespace vurd::pgp
