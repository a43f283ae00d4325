// The keys of one ring as gpg's colon listing gives them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vurd::pgp {

struct Signature {
    std::string signerKeyId;  // 16 hex digits
    std::string created;      // seconds since 1970, as listed
    std::string sigClass;     // e.g. "13x"
    char check = ' ';         // '!' good, '-' bad, '?' signer missing, ' ' not checked
    size_t uidIndex = 0;      // the user ID the signature certifies
    int hashAlgo = 0;  // OpenPGP's number of its digest (1 MD5, 2 SHA-1, 8 SHA-256, ...); 0: not listed
};

struct Subkey {
    std::string keyId;         // 16 hex digits
    std::string capabilities;  // e.g. "e" (encrypts), "s" (signs)
    std::string fingerprint;   // 40 hex digits; empty when the listing gave none
    bool revoked = false, expired = false;
};

struct Key {
    bool secret = false;
    int version = 4;  // 2 or 3: a PGP 2.x key (listed by gpg1)
    int bits = 0;
    int algo = 0;             // OpenPGP's public-key algorithm (1-3 RSA, 17 DSA, 22 EdDSA, ...)
    std::string keyId;        // 16 hex digits
    std::string fingerprint;  // 40 hex digits
    int64_t created = 0;
    int64_t expires = 0;   // 0: never
    std::string validity;  // the key line's validity field as listed ("r": revoked, "e", "i", "-", ...)
    bool revoked = false, disabled = false, expired = false;
    // The key line's capabilities: lower case the primary key's own, upper case what the whole key can
    // still be used for ("scESC"; "D" when disabled). Empty when the listing gave none.
    std::string capabilities;
    std::vector<Subkey> subkeys;
    bool invalid = false;  // gpg found no valid self-signature (validity "i")
    std::vector<std::string> userIds;
    std::vector<Signature> sigs;  // certifications on the user IDs, in listing order
    // The signature lines of the whole key (on its user IDs, photo IDs and subkeys, revocations
    // among them) but the key's own revocations listed before its first user ID and subkey.
    size_t signatureLines = 0;
    // The first time after the listing at which what was listed of this key may change by the clock
    // alone (a creation or expiry date of the key, a subkey, a user ID or a signature still to come);
    // 0: none.
    int64_t nextChange = 0;
};

// Parses "--with-colons" output (list-keys, list-sigs, check-sigs, list-secret-keys).
std::vector<Key> ParseColons(const std::string& text, int64_t now);

// Colon output fed in pieces as gpg writes it: whole keys are parsed as soon as the next key
// begins, so no more than one key's lines (and one piece) are held at a time.
class ColonStream {
  public:
    explicit ColonStream(int64_t now) : now_(now) {}
    // Each whole key goes to `onKey` as soon as it is parsed, and is not kept.
    ColonStream(int64_t now, std::function<void(Key&)> onKey) : now_(now), onKey_(std::move(onKey)) {}
    void Feed(const char* data, size_t n);
    std::vector<Key> Finish();  // the keys of everything fed (none when they went to onKey)
    bool empty() const { return !fed_; }

  private:
    void Parse(size_t upTo);
    int64_t now_;
    std::function<void(Key&)> onKey_;
    std::string pending_;
    std::vector<Key> keys_;
    bool fed_ = false;
};

// Removes gpg's "\xHH" escapes of a colon field.
std::string Unescape(const std::string& field);

// The last six hex digits of a key ID, as our listing shows it.
inline std::string ShortId(const std::string& keyId) {
    return keyId.size() >= 6 ? keyId.substr(keyId.size() - 6) : keyId;
}

}  // namespace vurd::pgp
