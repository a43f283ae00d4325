/*
 * Turns gpg's colon listing into Key records, from one whole text or from pieces as they arrive. A
 * line's first field picks the step that reads it, and the steps fill in the key last added to
 * keys_. Fingerprint, signature and revocation lines do not name what they belong to, so where_
 * remembers the record before them and lines must come in listing order. ColonStream cuts its
 * buffer just before a key line, because every parse starts with a fresh ColonParser that knows
 * nothing of earlier lines.
 */
#include "pgp/engines/colons.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>

#include "pgp/base/text.h"

namespace vurd::pgp {

// One pass, so output is not unescaped again: "\\x41" (two backslashes) gives a backslash and then
// the plain text "x41", not "A". A backslash that begins no known escape is kept as it is.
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
        // The two strings pair by position. The NUL is added as a char, since a C string literal
        // would end at it.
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
// A line with too few fields reads as having empty ones, which the number conversions turn into 0.
const std::string& Field(const std::vector<std::string>& f, size_t i) {
    static const std::string empty;
    return i < f.size() ? f[i] : empty;
}

// One pass over the listing's lines; each record type read by a step of its own.
class ColonParser {
  public:
    explicit ColonParser(int64_t now) : now_(now) {}
    void Line(std::string_view line);
    std::vector<Key> Keys() { return std::move(keys_); }

  private:
    // kPrimary lasts from the key line to the first user ID, photo ID or subkey.
    enum Where { kNone, kPrimary, kUid, kSub };
    void NoteDates(Key& k) const;
    void KeyLine(const std::string& type);
    void FingerprintLine();
    void SubkeyLine();
    void SignatureLine();
    void RevocationLine();
    int64_t now_;
    std::vector<Key> keys_;
    std::vector<std::string> f_;  // the fields of the line being read
    Where where_ = kNone;
};

void ColonParser::Line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 4) return;
    SplitColons(line, f_);
    const std::string& type = f_[0];
    if (type == "pub" || type == "sec") return KeyLine(type);
    if (keys_.empty()) return;
    // Key lines have returned by now; KeyLine notes their dates itself.
    if (type != "fpr") NoteDates(keys_.back());
    if (type == "fpr") {
        FingerprintLine();
    } else if (type == "uid") {
        keys_.back().userIds.push_back(Unescape(Field(f_, 9)));
        where_ = kUid;
    } else if (type == "uat") {
        where_ = kSub;  // photo IDs are not listed, nor their signatures
    } else if (type == "sub" || type == "ssb") {
        SubkeyLine();
    } else if (type == "sig") {
        // Counted wherever it stands, but kept as a certification only under a user ID.
        ++keys_.back().signatureLines;
        if (where_ == kUid) SignatureLine();
    } else if (type == "rev") {
        RevocationLine();
    }
}

// Keeps the earliest date still ahead: with now_ 1000, dates 900 and 1500 give 1500, and a later
// line with 1200 lowers it to 1200.
void ColonParser::NoteDates(Key& k) const {
    for (size_t i : {5, 6}) {
        const std::string& d = Field(f_, i);
        if (d.empty() || !std::isdigit(static_cast<unsigned char>(d[0]))) continue;
        int64_t t = std::atoll(d.c_str());
        if (t > now_ && (k.nextChange == 0 || t < k.nextChange)) k.nextChange = t;
    }
}

void ColonParser::KeyLine(const std::string& type) {
    Key k;
    k.secret = type == "sec";
    k.bits = std::atoi(Field(f_, 2).c_str());
    k.algo = std::atoi(Field(f_, 3).c_str());
    k.keyId = Field(f_, 4);
    k.created = std::atoll(Field(f_, 5).c_str());
    k.expires = std::atoll(Field(f_, 6).c_str());
    k.validity = Field(f_, 1);
    k.revoked = k.validity == "r";
    k.invalid = k.validity == "i";
    // A key expiring exactly at now_ is already expired, which agrees with NoteDates counting only
    // later times as changes to come.
    k.expired = k.validity == "e" || (k.expires != 0 && k.expires <= now_);
    k.disabled = Field(f_, 11).find('D') != std::string::npos;
    k.capabilities = Field(f_, 11);
    NoteDates(k);
    keys_.push_back(std::move(k));
    where_ = kPrimary;
}

// The first fingerprint after a key or subkey line wins; one that follows a user ID is ignored.
void ColonParser::FingerprintLine() {
    Key& k = keys_.back();
    if (where_ == kPrimary && k.fingerprint.empty())
        k.fingerprint = Field(f_, 9);
    else if (where_ == kSub && !k.subkeys.empty() && k.subkeys.back().fingerprint.empty())
        k.subkeys.back().fingerprint = Field(f_, 9);
}

void ColonParser::SubkeyLine() {
    Subkey sub;
    sub.keyId = Field(f_, 4);
    sub.capabilities = Field(f_, 11);
    const std::string& validity = Field(f_, 1);
    int64_t expires = std::atoll(Field(f_, 6).c_str());
    sub.revoked = validity == "r";
    sub.expired = validity == "e" || (expires != 0 && expires <= now_);
    keys_.back().subkeys.push_back(std::move(sub));
    where_ = kSub;
}

void ColonParser::SignatureLine() {
    Signature s;
    const std::string& c = Field(f_, 1);
    // Any other mark, such as "%" for an error, becomes '?'.
    s.check = c.empty() ? ' ' : (c == "!" ? '!' : (c == "-" ? '-' : '?'));
    s.signerKeyId = Field(f_, 4);
    s.created = Field(f_, 5);
    s.sigClass = Field(f_, 10);
    s.hashAlgo = std::atoi(Field(f_, 15).c_str());
    // Line calls this only under a user ID, so the subtraction cannot wrap.
    s.uidIndex = keys_.back().userIds.size() - 1;
    keys_.back().sigs.push_back(std::move(s));
}

// The revoked flag is only ever set here, so a key line that already said "r" keeps its word.
void ColonParser::RevocationLine() {
    Key& k = keys_.back();
    // A revocation before the first user ID and subkey is the key's own, not one more signature.
    if (!k.userIds.empty() || !k.subkeys.empty()) ++k.signatureLines;
    // A revocation of the key itself by its own key.
    if (where_ == kPrimary && Field(f_, 4) == k.keyId && Field(f_, 10).rfind("20", 0) == 0) k.revoked = true;
}
}  // namespace

std::vector<Key> ParseColons(const std::string& text, int64_t now) {
    ColonParser parser(now);
    for (std::string_view line : Lines(text)) parser.Line(line);
    return parser.Keys();
}

void ColonStream::Feed(const char* data, size_t n) {
    fed_ = fed_ || n > 0;
    // The mark is five characters, so up to four may be in the old text: with 10 bytes pending,
    // the search starts at 6.
    size_t from = pending_.size() >= 4 ? pending_.size() - 4 : 0;  // a key line may begin just before
    pending_.append(data, n);
    // Up to the start of the last key line in the new text: every key before it is complete.
    size_t cut = 0;
    for (const char* start : {"\npub:", "\nsec:"})
        for (size_t at = pending_.find(start, from); at != std::string::npos;
             at = pending_.find(start, at + 1))
            cut = std::max(cut, at + 1);
    // Shorter text just gathers, so a small listing is parsed in one go by Finish.
    if (cut > 0 && pending_.size() >= 65536) Parse(cut);
}

// The text up to upTo must end where a key ends, or that key's remaining lines would be dropped or
// lost to it.
void ColonStream::Parse(size_t upTo) {
    std::vector<Key> part = ParseColons(pending_.substr(0, upTo), now_);
    pending_.erase(0, upTo);
    if (onKey_) {
        for (Key& k : part) onKey_(k);
        return;
    }
    keys_.insert(keys_.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
}

// Call once, after the last Feed: no key line follows the last key, so it is still pending until
// now.
std::vector<Key> ColonStream::Finish() {
    Parse(pending_.size());
    pending_.shrink_to_fit();
    return std::move(keys_);
}

}  // namespace vurd::pgp
