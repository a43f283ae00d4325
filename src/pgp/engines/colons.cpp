#include "pgp/engines/colons.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>

#include "pgp/base/text.h"

namespace vurd::pgp {

std::string Unescape(const std::string& f) {
    // gpg writes "\xHH"; gpg1 also writes C's escapes ("\n", "\r", ...) and "\\" for a backslash.
    std::string out;
    out.reserve(f.size());
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '\\' && i + 3 < f.size() && f[i + 1] == 'x' && IsHexDigit(f[i + 2]) &&
            IsHexDigit(f[i + 3])) {
            out.push_back(static_cast<char>(std::strtol(f.substr(i + 2, 2).c_str(), nullptr, 16)));
            i += 3;
            continue;
        }
        static const std::string kFrom = "nrfvb0\\", kTo = std::string("\n\r\f\v\b", 5) + '\0' + '\\';
        size_t c = f[i] == '\\' && i + 1 < f.size() ? kFrom.find(f[i + 1]) : std::string::npos;
        if (c != std::string::npos) {
            out.push_back(kTo[c]);
            ++i;
        } else {
            out.push_back(f[i]);
        }
    }
    return out;
}

namespace {
void Split(const std::string& line, std::vector<std::string>& fields) {
    fields.clear();
    size_t pos = 0;
    while (true) {
        size_t c = line.find(':', pos);
        if (c == std::string::npos) {
            fields.push_back(line.substr(pos));
            return;
        }
        fields.push_back(line.substr(pos, c - pos));
        pos = c + 1;
    }
}
const std::string& Field(const std::vector<std::string>& f, size_t i) {
    static const std::string empty;
    return i < f.size() ? f[i] : empty;
}
}  // namespace

std::vector<Key> ParseColons(const std::string& text, int64_t now) {
    std::vector<Key> keys;
    std::vector<std::string> f;
    enum { kNone, kPrimary, kUid, kSub } where = kNone;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 4) continue;
        Split(line, f);
        const std::string& type = f[0];
        auto noteDates = [&](Key& k) {
            for (size_t i : {5, 6}) {
                const std::string& d = Field(f, i);
                if (d.empty() || !std::isdigit(static_cast<unsigned char>(d[0]))) continue;
                int64_t t = std::atoll(d.c_str());
                if (t > now && (k.nextChange == 0 || t < k.nextChange)) k.nextChange = t;
            }
        };
        if (type == "pub" || type == "sec") {
            Key k;
            k.secret = type == "sec";
            k.bits = std::atoi(Field(f, 2).c_str());
            k.algo = std::atoi(Field(f, 3).c_str());
            k.keyId = Field(f, 4);
            k.created = std::atoll(Field(f, 5).c_str());
            k.expires = std::atoll(Field(f, 6).c_str());
            const std::string& validity = Field(f, 1);
            k.revoked = validity == "r";
            k.invalid = validity == "i";
            k.expired = validity == "e" || (k.expires != 0 && k.expires <= now);
            k.disabled = Field(f, 11).find('D') != std::string::npos;
            k.capabilities = Field(f, 11);
            noteDates(k);
            keys.push_back(std::move(k));
            where = kPrimary;
        } else if (keys.empty()) {
            continue;
        } else if (type == "fpr") {
            // no dates
        } else {
            noteDates(keys.back());
        }
        if (keys.empty() || type == "pub" || type == "sec") {
            continue;
        } else if (type == "fpr") {
            if (where == kPrimary && keys.back().fingerprint.empty()) keys.back().fingerprint = Field(f, 9);
        } else if (type == "uid") {
            keys.back().userIds.push_back(Unescape(Field(f, 9)));
            where = kUid;
        } else if (type == "uat") {
            where = kSub;  // photo IDs are not listed, nor their signatures
        } else if (type == "sub" || type == "ssb") {
            Subkey sub;
            sub.keyId = Field(f, 4);
            sub.capabilities = Field(f, 11);
            const std::string& validity = Field(f, 1);
            int64_t expires = std::atoll(Field(f, 6).c_str());
            sub.revoked = validity == "r";
            sub.expired = validity == "e" || (expires != 0 && expires <= now);
            keys.back().subkeys.push_back(std::move(sub));
            where = kSub;
        } else if (type == "sig" && where == kUid) {
            Signature s;
            const std::string& c = Field(f, 1);
            s.check = c.empty() ? ' ' : (c == "!" ? '!' : (c == "-" ? '-' : '?'));
            s.signerKeyId = Field(f, 4);
            s.created = Field(f, 5);
            s.sigClass = Field(f, 10);
            s.hashAlgo = std::atoi(Field(f, 15).c_str());
            s.uidIndex = keys.back().userIds.size() - 1;
            keys.back().sigs.push_back(std::move(s));
        } else if (type == "rev" && where == kPrimary) {
            // A revocation of the key itself by its own key.
            if (Field(f, 4) == keys.back().keyId && Field(f, 10).rfind("20", 0) == 0)
                keys.back().revoked = true;
        }
    }
    return keys;
}

void ColonStream::Feed(const char* data, size_t n) {
    fed_ = fed_ || n > 0;
    size_t from = pending_.size() >= 4 ? pending_.size() - 4 : 0;  // a key line may begin just before
    pending_.append(data, n);
    // Up to the start of the last key line in the new text: every key before it is complete.
    size_t cut = 0;
    for (const char* start : {"\npub:", "\nsec:"})
        for (size_t at = pending_.find(start, from); at != std::string::npos;
             at = pending_.find(start, at + 1))
            cut = std::max(cut, at + 1);
    if (cut > 0 && pending_.size() >= 65536) Parse(cut);
}

void ColonStream::Parse(size_t upTo) {
    std::vector<Key> part = ParseColons(pending_.substr(0, upTo), now_);
    pending_.erase(0, upTo);
    keys_.insert(keys_.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
}

std::vector<Key> ColonStream::Finish() {
    Parse(pending_.size());
    pending_.shrink_to_fit();
    return std::move(keys_);
}

}  // namespace vurd::pgp
