/*
 * Turns parsed keys into the fixed-column text of a PGP 2.x listing. ListingFor picks the keys
 * that match a pattern and hands them, with the full set, to FormatListing, which collects in a
 * string what WriteListing streams. WriteListing indexes the full set by key ID and gives
 * ListingWriter a finder over that index, so a signer is named even when the pattern left its key
 * out. ListingWriter writes the header on construction, then one block per Write call.
 */
#include "pgp/listing/listing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <unordered_map>

#include "pgp/base/text.h"
#include "pgp/base/visible.h"
#include "pgp/packets/key_blocks.h"

namespace vurd::pgp {

namespace {
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

std::string Printable(const std::string& s) {
    return Visible(s, false);
}

bool KeyMatches(const Key& key, const std::string& pattern) {
    if (pattern.find_first_not_of(" \t") == std::string::npos) return true;
    // Hex digits after "0x" settle the answer here, without a look at the user IDs; a bare "0x" or
    // "0xyz" goes on to the text search. Both fields are compared because a PGP 2.x key ID is not
    // the end of its MD5 fingerprint.
    if (pattern.size() > 2 && pattern[0] == '0' && (pattern[1] == 'x' || pattern[1] == 'X')) {
        std::string hex = Upper(pattern.substr(2));
        if (IsHex(hex)) return EndsWith(Upper(key.fingerprint), hex) || EndsWith(Upper(key.keyId), hex);
    }
    std::string p = Lower(pattern);
    for (const auto& uid : key.userIds)
        if (Lower(uid).find(p) != std::string::npos) return true;
    return false;
}

std::string FormatDate(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[48];
    // The year is cut to four digits so that the date stays ten columns wide: 12024 prints as
    // 2024.
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string FormatFingerprint(const std::string& fpr) {
    if (fpr.size() == 32) return FormatV3Fingerprint(fpr);  // PGP 2.x: MD5
    std::string out;
    for (size_t i = 0; i < fpr.size(); i += 4) {
        // 40 digits become ten groups, with the double space after the fifth (i == 20).
        if (i) out += (fpr.size() == 40 && i == 20) ? "  " : " ";
        out += fpr.substr(i, 4);
    }
    return out;
}

std::string KeyLine(const Key& key) {
    // Sizes of five digits take columns 6-10, so the "/" and every later field move one column right.
    char head[32];
    // The clamp holds the size to five digits: 768 gives "pub   768/", 16384 gives "pub  16384/".
    int bits = std::clamp(key.bits, 0, 99999);
    std::snprintf(head, sizeof head, "%s  %4d/", key.secret ? "sec" : "pub", bits);
    std::string line = head;
    line += ShortId(key.keyId);
    line += ' ';
    line += FormatDate(key.created);
    line += "  ";
    line += key.userIds.empty() ? std::string() : Printable(key.userIds[0]);
    return line;
}

std::string FormatListing(const std::vector<const Key*>& keys, const std::vector<Key>& allKeys,
                          const ListingOptions& options) {
    std::ostringstream os;
    WriteListing(os, keys, allKeys, options);
    return std::move(os).str();
}

void WriteListing(std::ostream& os, const std::vector<const Key*>& keys, const std::vector<Key>& allKeys,
                  const ListingOptions& options) {
    std::unordered_map<std::string, const Key*> byId;
    byId.reserve(allKeys.size() * 2);
    // emplace keeps the first of several keys with the same ID, as SignerFinder requires.
    for (const auto& k : allKeys) byId.emplace(k.keyId, &k);
    // uid is only a view of this string, so it must outlive the finder's call; the next signer
    // found may overwrite it.
    std::string shown;
    ListingWriter writer(os, options, [&](const std::string& keyId, std::optional<std::string_view>& uid) {
        auto it = byId.find(keyId);
        if (it == byId.end()) return false;
        uid.reset();
        if (!it->second->userIds.empty()) uid = shown = Printable(it->second->userIds[0]);
        return true;
    });
    for (const Key* key : keys) writer.Write(*key);
}

ListingWriter::ListingWriter(std::ostream& os, const ListingOptions& options, SignerFinder signer)
    : os_(os), options_(options), signer_(std::move(signer)) {
    os_ << kListingHeader << '\n';
}

void ListingWriter::Write(const Key& key) {
    // 29 spaces put the text in column 30, under the user ID of the key line.
    const std::string indent(29, ' ');
    std::string& out = out_;
    out.clear();
    out += KeyLine(key);
    out += '\n';
    if (key.revoked) out += indent + "*** KEY REVOKED ***\n";
    if (key.disabled) out += indent + "*** KEY DISABLED ***\n";
    if (key.expired) out += indent + "*** KEY EXPIRED ***\n";
    for (size_t i = 1; i < key.userIds.size(); ++i) out += indent + Printable(key.userIds[i]) + '\n';
    out += "          Key fingerprint =  " + FormatFingerprint(key.fingerprint) + '\n';
    if (options_.signatures) {
        for (const auto& s : key.sigs) {
            std::optional<std::string_view> uid;
            const bool signer = signer_(s.signerKeyId, uid);
            char mark = ' ';
            // An unlisted signer gets '?' whatever its check holds, and so does a listed one whose
            // check is still blank.
            if (options_.checked) mark = signer ? (s.check == ' ' ? '?' : s.check) : '?';
            out += "sig";
            out += mark;
            out += "      ";
            out += ShortId(s.signerKeyId);
            out += "             ";
            // A listed signer without user IDs gets the unknown signer text too, though its mark
            // still shows the check result.
            if (signer && uid)
                out += *uid;
            else
                out += kUnknownSigner;
            out += '\n';
        }
    }
    os_ << out;  // one key at a time, never the whole listing
}

std::string ListingFor(const std::vector<Key>& keys, const std::string& pattern, bool sigs, bool checked,
                       size_t* count) {
    std::vector<const Key*> chosen;
    for (const auto& k : keys)
        if (KeyMatches(k, pattern)) chosen.push_back(&k);
    if (count) *count = chosen.size();
    return FormatListing(chosen, keys, ListingOptions{sigs, checked});
}

}  // namespace vurd::pgp
