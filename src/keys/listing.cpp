#include "keys/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/text.h"

namespace vurd {
namespace {

// Lines of a listing file, read through one fixed buffer, as TextLines reads them in memory. A
// line that crosses the end of the buffer is gathered in `carry_`.
class FileLines {
  public:
    explicit FileLines(std::FILE* f) : f_(f), buf_(new char[kSize]) { std::setvbuf(f_, nullptr, _IONBF, 0); }
    bool next(std::string_view& line) {
        carry_.clear();
        for (;;) {
            if (pos_ < len_) {
                const char* start = buf_.get() + pos_;
                const void* nl = std::memchr(start, '\n', len_ - pos_);
                if (nl != nullptr) {
                    size_t n = static_cast<const char*>(nl) - start;
                    pos_ += n + 1;
                    if (carry_.empty()) {
                        line = std::string_view(start, n);
                    } else {
                        carry_.append(start, n);
                        line = carry_;
                    }
                    break;
                }
                carry_.append(start, len_ - pos_);
            }
            pos_ = 0;
            len_ = eof_ ? 0 : std::fread(buf_.get(), 1, kSize, f_);
            if (len_ == 0) {
                eof_ = true;
                if (carry_.empty()) return false;
                line = carry_;
                break;
            }
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }

  private:
    static constexpr size_t kSize = 1 << 16;
    std::FILE* f_;
    std::unique_ptr<char[]> buf_;
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    std::string carry_;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Characters from..from+count-1 (counting from 1), as far as the line reaches.
std::string_view Mid(std::string_view line, size_t from, size_t count) {
    if (line.size() < from) return {};
    return line.substr(from - 1, count);
}
// Everything from character `from` to the end of the line; empty for a shorter line.
std::string_view From(std::string_view line, size_t from) {
    if (line.size() < from) return {};
    return line.substr(from - 1);
}
std::string_view Trim(std::string_view s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHeader(std::string_view l) {
    return l.substr(0, 4) == "Type";
}
bool IsFingerprint(std::string_view l) {
    return Mid(l, 11, 6) == "Key fi";
}

// Key size: blanks, then digits; 0 when there are none. Clamped to the range of int16_t.
int16_t ParseBits(std::string_view field) {
    size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    long v = 0;
    for (; i < field.size() && IsDigit(field[i]); ++i) v = std::min(v * 10 + (field[i] - '0'), 32767L);
    return static_cast<int16_t>(v);
}

// The first five characters of a list entry: the key size and a space (see FormatEntry).
std::string_view EntrySize(int16_t bits, char (&out)[16]) {
    int b = std::max<int>(bits, 0);
    if (b >= 10000) {
        int n = std::snprintf(out, sizeof out, "%03dk ", b / 1024);
        return std::string_view(out, static_cast<size_t>(n));
    }
    for (int i = 3; i >= 0; --i, b /= 10) out[i] = static_cast<char>('0' + b % 10);
    out[4] = ' ';
    out[5] = '\0';
    return std::string_view(out, 5);
}

// Hands out one KeyText for texts that recur in a listing: the signer's user ID of every
// signature that a key made is the text of that key's user ID, and many keys share a date. A
// fixed number of slots, each holding the last text whose hash fell there; a text that is not in
// its slot gets a new KeyText, which takes the slot.
class SharedTexts {
  public:
    SharedTexts() : slots_(kSlots) {}
    const KeyText& get(std::string_view text) {
        KeyText& slot = slots_[std::hash<std::string_view>()(text) & (kSlots - 1)];
        if (slot.view() != text) slot = text;
        return slot;
    }

  private:
    static constexpr size_t kSlots = 1 << 14;
    std::vector<KeyText> slots_;
};

// Fills a key record from a "pub"/"sec" line. A size of five digits (10000 bits or more) pushes
// the "/" from character 10 to 11; such a line is read with every later field one character
// further right, so the key identifier, date and user ID are still taken correctly.
void FillKey(std::string_view l, KeyRecord& r, SharedTexts& shared) {
    size_t off = 0;
    if (l.size() >= 11 && l[9] != '/' && l[10] == '/' && std::all_of(l.begin() + 5, l.begin() + 10, IsDigit))
        off = 1;
    r.bits = ParseBits(Mid(l, 6, 4 + off));
    r.keyid = Mid(l, 11 + off, 6);
    r.date = shared.get(Mid(l, 18 + off, 10));
    r.userid = shared.get(Trim(From(l, 30 + off)));
    char size[16];
    r.entry = KeyText::joined({EntrySize(r.bits, size), r.keyid, " ", r.date, " ", r.userid});
    r.fingerprint.clear();
}

void AppendUserId(KeyText& userid, std::string_view line) {
    userid.append({kUserIdSeparator, Trim(From(line, 30))});
}

template <class Lines>
bool SkipToHeader(Lines& in) {
    std::string_view l;
    while (in.next(l))
        if (IsHeader(l)) return true;
    return false;
}

template <class Lines>
size_t CountSecret(Lines& in) {
    size_t n = 0;
    std::string_view l;
    if (!SkipToHeader(in)) return 0;
    while (in.next(l))
        if (l.substr(0, 3) == "sec") ++n;
    return n;
}

template <class Lines>
void FillSecret(Lines& in, const std::string& user, KeyTables& t) {
    std::string_view l;
    if (!SkipToHeader(in)) return;
    SharedTexts shared;
    size_t i = 0;
    while (in.next(l)) {
        if (l.substr(0, 3) == "sec") {
            if (i == t.seckeys.size()) break;  // the file grew since it was counted
            FillKey(l, t.seckeys[i], shared);
            if (!user.empty() && t.seckeys[i].keyid == user) t.secdefault = i;
            ++i;
        } else if (i == 0) {
            continue;  // nothing to attach to before the first key
        } else if (IsFingerprint(l)) {
            t.seckeys[i - 1].fingerprint = Trim(From(l, 30));
        } else {
            AppendUserId(t.seckeys[i - 1].userid, l);
        }
    }
    t.seckeys.resize(i);  // only shrinks, when the file lost lines since it was counted
    if (t.secdefault >= i) t.secdefault = 0;
}

struct PublicCounts {
    size_t keys = 0, sigs = 0;
};

// Signature lines before the first key line are not counted: they have no owner and are skipped.
template <class Lines>
PublicCounts CountPublic(Lines& in) {
    PublicCounts c;
    std::string_view l;
    if (!SkipToHeader(in)) return c;
    while (in.next(l)) {
        std::string_view kind = l.substr(0, 3);
        if (kind == "pub")
            ++c.keys;
        else if (kind == "sig" && c.keys > 0)
            ++c.sigs;
    }
    return c;
}

template <class Lines>
void FillPublic(Lines& in, KeyTables& t) {
    enum class Attach { kNone, kKey, kSignature } state = Attach::kNone;
    std::string_view l;
    if (!SkipToHeader(in)) return;
    SharedTexts shared;
    size_t j = 0, k = 0;
    while (in.next(l)) {
        std::string_view kind = l.substr(0, 3);
        if (kind == "pub") {
            if (j == t.pubkeys.size()) break;
            FillKey(l, t.pubkeys[j], shared);
            ++j;
            state = Attach::kKey;
        } else if (j == 0) {
            continue;  // nothing to attach to before the first key
        } else if (kind == "sig") {
            if (k == t.sigs.size()) break;
            SigRecord& s = t.sigs[k];
            s.keyid = Mid(l, 11, 6);
            s.userid = shared.get(From(l, 30));
            s.owner = t.pubkeys[j - 1].keyid;
            ++k;
            state = Attach::kSignature;
        } else if (IsFingerprint(l)) {
            t.pubkeys[j - 1].fingerprint = Trim(From(l, 30));
        } else if (state == Attach::kKey) {
            AppendUserId(t.pubkeys[j - 1].userid, l);
        } else {
            AppendUserId(t.sigs[k - 1].userid, l);
        }
    }
    t.pubkeys.resize(j);
    t.sigs.resize(k);
}

void ResetSecret(KeyTables& t) {
    t.seckeys.clear();
    t.secdefault = 0;
}
void ResetPublic(KeyTables& t) {
    t.pubkeys.clear();
    t.sigs.clear();
}

}  // namespace

std::string FormatEntry(int16_t bits, std::string_view keyid, std::string_view date,
                        std::string_view userid) {
    char size[16];
    EntrySize(bits, size);
    std::string e;
    e.reserve(5 + keyid.size() + date.size() + userid.size() + 2);
    e.append(size).append(keyid).append(1, ' ').append(date).append(1, ' ').append(userid);
    return e;
}

std::string KeyIdOfEntry(const std::string& entry) {
    if (entry.size() < 11) return {};
    return entry.substr(5, 6);
}

void ParseSecretListingBytes(std::string_view bytes, const std::string& user, KeyTables& t) {
    ResetSecret(t);
    TextLines count(bytes);
    t.seckeys.resize(CountSecret(count));
    if (t.seckeys.empty()) return;
    TextLines fill(bytes);
    FillSecret(fill, user, t);
}

void ParsePublicListingBytes(std::string_view bytes, KeyTables& t) {
    ResetPublic(t);
    TextLines count(bytes);
    PublicCounts c = CountPublic(count);
    if (c.keys == 0) return;
    t.pubkeys.resize(c.keys);
    t.sigs.resize(c.sigs);
    TextLines fill(bytes);
    FillPublic(fill, t);
}

ListingResult ParseSecretListing(const std::string& path, const std::string& user, KeyTables& t) {
    ResetSecret(t);
    size_t n = 0;
    {
        FilePtr f(std::fopen(path.c_str(), "rb"));
        if (!f) return ListingResult::kMissing;
        FileLines in(f.get());
        n = CountSecret(in);
    }
    if (n == 0) return ListingResult::kOk;
    t.seckeys.resize(n);
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        ResetSecret(t);
        return ListingResult::kOk;  // vanished between the passes: read as empty
    }
    FileLines in(f.get());
    FillSecret(in, user, t);
    return ListingResult::kOk;
}

ListingResult ParsePublicListing(const std::string& path, KeyTables& t) {
    ResetPublic(t);
    PublicCounts c;
    {
        FilePtr f(std::fopen(path.c_str(), "rb"));
        if (!f) return ListingResult::kMissing;
        FileLines in(f.get());
        c = CountPublic(in);
    }
    if (c.keys == 0) return ListingResult::kOk;
    t.pubkeys.resize(c.keys);
    t.sigs.resize(c.sigs);
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        ResetPublic(t);
        return ListingResult::kOk;
    }
    FileLines in(f.get());
    FillPublic(in, t);
    return ListingResult::kOk;
}

}  // namespace vurd
