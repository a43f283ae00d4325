/*
 * Turns ring files into RawKey records whose views point into the buffer that holds the bytes. A
 * keybox is walked blob by blob and a plain file as one run of packets, and both end in ParseKeys.
 * ParseRawRing does this over a whole buffer, RingReadsWhole makes the same checks but drops the
 * keys, and RingFileReader hands keys out one at a time and reads chosen ones again by their place
 * in the file. The blob checks stand in three walks (ParseRawRing, KeyboxReadsWhole,
 * ForEachKeyboxKey), which must accept the same files. On a RingFileReader, Open comes before the
 * other calls.
 */
#include "pgp/packets/ring_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pgp/base/files.h"
#include "pgp/packets/hashes.h"
#include "pgp/packets/packet.h"

namespace vurd::pgp {

namespace {

// The blob types of a keybox (GnuPG's kbx format): empty, header, OpenPGP keys, X.509 certificate.
enum KeyboxBlobType : int { kEmptyBlob = 0, kHeaderBlob = 1, kOpenPgpBlob = 2, kX509Blob = 3 };

// Creation time and class of a signature packet (RFC 4880, 5.2.2 and 5.2.3); false when the body is too short
// to say.
bool SigFields(std::string_view d, const Packet& p, RawSig& s) {
    std::string_view b = d.substr(p.body, p.end - p.body);
    if (b.empty()) return false;
    // Versions 2 and 3 keep the class in byte 2 and the time in bytes 3 to 6, hence the minimum of
    // 7.
    if (ByteAt(b, 0) == 3 || ByteAt(b, 0) == 2) {
        if (b.size() < 7) return false;
        s.sigClass = ByteAt(b, 2);
        s.created = std::to_string(ReadBe32(b, 3));
        return true;
    }
    if (ByteAt(b, 0) != 4 || b.size() < 6) return false;
    s.sigClass = ByteAt(b, 1);
    size_t pos = 4;
    std::string_view hashed;
    if (!NextSubpacketArea(b, pos, hashed)) return false;
    // Only the hashed area is searched, as the signature does not cover the unhashed one. Without
    // a creation time the result is still true and created stays empty; of several times the last
    // one counts.
    return WalkSubpackets(hashed, [&s](int type, bool, std::string_view v) {
        if (type == SubpacketType::kCreationTime && v.size() == 4) s.created = std::to_string(ReadBe32(v, 0));
        return true;
    });
}

// Parses the packets of [from, to) of ring.data into keys (RFC 4880, 11.1: key, user IDs, signatures); with
// `oneKey` the range is one key.
bool ParseKeys(RawRing& ring, size_t from, size_t to, bool oneKey, size_t blobStart, size_t blobSize) {
    // The view ends at `to`, so a packet that runs past the range is refused, while offsets still
    // count from the start of ring.data. The views stored in the keys last only as long as
    // ring.data is left unchanged.
    std::string_view d(ring.data.data(), to);
    // Tells what a signature belongs to: kNone is the primary key itself, kInUid the latest user
    // ID, and kOther an attribute or subkey, whose signatures are passed over.
    enum { kNone, kInUid, kOther } where = kNone;
    RawKey* key = nullptr;
    size_t pos = from;
    while (pos < to) {
        Packet p;
        if (!NextPacket(d, pos, p)) return false;
        if (p.tag == PacketTag::kPublicKey) {
            // A keybox blob holds one primary key; a second one makes the blob unreadable.
            if (key && oneKey) return false;
            ring.keys.emplace_back();
            // Taken afresh for each key, since growing the vector can move the earlier elements.
            key = &ring.keys.back();
            // For a keybox the place is that of the whole blob, so that copying start and size
            // yields a complete blob and not bare packets.
            key->start = oneKey ? blobStart : p.start;
            key->keyPacket = d.substr(p.start, p.end - p.start);
            KeyIdentity id = V4Identity(d.substr(p.body, p.end - p.body));
            key->fingerprint = std::move(id.fingerprint);
            key->keyId = std::move(id.keyId);
            where = kNone;
        } else if (!key) {
            if (p.tag != PacketTag::kTrust && p.tag != PacketTag::kGpgComment)
                return false;  // only trust packets may come first
        } else if (p.tag == PacketTag::kUserId) {
            key->uids.push_back(d.substr(p.start, p.end - p.start));
            where = kInUid;
        } else if (p.tag == PacketTag::kUserAttribute || p.tag == PacketTag::kPublicSubkey) {
            where = kOther;
        } else if (p.tag == PacketTag::kSignature && where == kNone) {
            key->keySigs.push_back(d.substr(p.start, p.end - p.start));
        } else if (p.tag == PacketTag::kSignature && where == kInUid) {
            RawSig s;
            s.packet = d.substr(p.start, p.end - p.start);
            s.uidIndex = key->uids.size() - 1;
            // SigFields may have set the class before it failed on the subpackets, so the class is
            // reset; -1 then fails the whole parse below.
            if (!SigFields(d, p, s)) s.sigClass = -1;
            // Other classes on a user ID, such as revocations (0x30), are skipped without an
            // error.
            if (s.sigClass >= 0x10 && s.sigClass <= 0x13) {
                s.issuer = SigIssuer(d, p);
                key->sigs.push_back(std::move(s));
            } else if (s.sigClass < 0) {
                return false;
            }
        }
        pos = p.end;
        // The size grows with each packet, so subkeys, attributes and trust packets count as part
        // of the key: one that starts at 100 with packets ending at 400 and 650 has size 300, then
        // 550.
        if (!oneKey && key) key->size = pos - key->start;
    }
    if (oneKey) {
        if (!key) return false;
        key->size = blobSize;
    }
    return true;
}

}  // namespace

bool ParseRawRing(RawRing& ring) {
    ring.keys.clear();
    const std::string& d = ring.data;
    ring.keybox = IsKeybox(d);
    if (!ring.keybox) {
        ring.headerSize = 0;
        // An empty file ends up here and is a valid ring with no keys.
        return ParseKeys(ring, 0, d.size(), false, 0, 0);
    }
    ring.headerSize = ReadBe32(d, 0);
    if (ring.headerSize < 32 || ring.headerSize > d.size()) return false;
    size_t pos = ring.headerSize;
    while (pos < d.size()) {
        if (d.size() - pos < 16) return false;
        size_t len = ReadBe32(d, pos);
        // A length of at least 16 covers the fields read below and also keeps the loop moving
        // forward.
        if (len < 16 || len > d.size() - pos) return false;
        int type = static_cast<unsigned char>(d[pos + 4]);
        if (type == kOpenPgpBlob) {
            size_t off = ReadBe32(d, pos + 8), n = ReadBe32(d, pos + 12);
            // The offset counts from the start of the blob. With len 500 and off 120, n may be 380
            // but not 381; testing off first keeps the subtraction from wrapping.
            if (off > len || n > len - off) return false;
            if (!ParseKeys(ring, pos + off, pos + off + n, true, pos, len)) return false;
        } else if (type != kEmptyBlob && type != kX509Blob) {
            return false;
        }
        pos += len;
    }
    return true;
}

bool IsKeyboxFile(const std::string& path) {
    return IsKeybox(ReadFileHead(path, 12));
}

bool ReadRawRing(const std::string& path, RawRing& ring) {
    if (!ReadWholeFile(path, ring.data)) return false;
    return ParseRawRing(ring);
}

std::string SubRing(const RawRing& ring, const std::vector<size_t>& keys) {
    // A plain ring has headerSize 0 and so gets no prefix. The indexes are not checked: each must
    // be below ring.keys.size().
    std::string out = ring.data.substr(0, ring.headerSize);
    for (size_t i : keys) out.append(ring.data, ring.keys[i].start, ring.keys[i].size);
    return out;
}

namespace {

// The file's bytes, read in as few reads as its size allows; false when it cannot be read.
bool ReadFileAtOnce(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    size_t want = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    out.resize(want + 1);  // one byte more: a file that grew is read on to its end
    size_t have = 0;
    for (;;) {
        // There must be room before each read: a read of 0 bytes returns 0, which would pass for
        // the end of the file.
        if (have == out.size()) out.resize(out.size() * 2);
        ssize_t n = read(fd, out.data() + have, out.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            out.resize(have);
            return n == 0;
        }
        have += static_cast<size_t>(n);
    }
}

// Reads a file front to back in large pieces.
class PieceReader {
  public:
    explicit PieceReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && fstat(fd_, &st) == 0 && st.st_size > 0) size_ = static_cast<size_t>(st.st_size);
    }
    ~PieceReader() {
        if (fd_ >= 0) close(fd_);
    }
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;
    bool ok() const { return fd_ >= 0 && !failed_; }
    // The next n bytes, valid until the next call; false when the file (its size when opened) ends
    // before them or cannot be read.
    bool Take(size_t n, std::string_view& out) {
        // Checked against the file's size before the buffer grows, so a huge length in a damaged
        // file is refused without allocating for it.
        if (!ok() || n > size_ - std::min(size_, taken_)) return false;
        // One read may bring fewer bytes than asked for, so Fill is repeated until n are there.
        while (buf_.size() - at_ < n)
            if (!Fill(n)) return false;
        out = std::string_view(buf_).substr(at_, n);
        at_ += n, taken_ += n;
        return true;
    }
    // Asks the file itself and not size_, so a file that has grown is not at its end and the next
    // Take fails. A read error also gives true here, so ok() has to be asked afterwards. The call
    // may move the buffer and so end earlier views.
    bool AtEnd() { return at_ == buf_.size() && !Fill(1); }

  private:
    bool Fill(size_t need) {
        // Drops the bytes already taken, so the buffer holds little more than the current request
        // and one piece of 256 KiB.
        buf_.erase(0, at_);
        at_ = 0;
        size_t have = buf_.size(), want = std::max(need, size_t{1} << 18);
        buf_.resize(have + want);
        ssize_t n = 0;
        do {
            n = read(fd_, buf_.data() + have, want);
        } while (n < 0 && errno == EINTR);
        buf_.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
        failed_ = failed_ || n < 0;
        return n > 0;
    }
    int fd_;
    size_t size_ = 0, taken_ = 0, at_ = 0;
    std::string buf_;
    bool failed_ = false;
};

// The keybox after its first 32 bytes (`head`), as ParseRawRing walks it, one blob at a time.
bool KeyboxReadsWhole(PieceReader& in, std::string_view head) {
    // Read before the Take below, which may move the buffer that head points into.
    size_t header = ReadBe32(head, 0);
    std::string_view skipped, fixed, rest;
    if (header < 32 || !in.Take(header - 32, skipped)) return false;
    RawRing blob;
    while (!in.AtEnd()) {
        if (!in.Take(16, fixed)) return false;
        size_t len = ReadBe32(fixed, 0), off = ReadBe32(fixed, 8), n = ReadBe32(fixed, 12);
        int type = static_cast<unsigned char>(fixed[4]);
        // Copied now because the next Take may invalidate fixed; the numbers above were read out
        // for the same reason.
        blob.data.assign(fixed);
        if (len < 16 || !in.Take(len - 16, rest)) return false;
        if (type == kOpenPgpBlob) {
            if (off > len || n > len - off) return false;
            blob.data.append(rest);
            if (!ParseKeys(blob, off, off + n, true, 0, len)) return false;
            // The key's views point into blob.data, which the next round overwrites.
            blob.keys.clear();
        } else if (type != kEmptyBlob && type != kX509Blob) {
            return false;
        }
    }
    // The loop also ends on a read error, which only ok() tells apart from the end of the file.
    return in.ok();
}

}  // namespace

bool RingReadsWhole(const std::string& path) {
    std::string_view head;
    {
        PieceReader in(path);
        if (!in.ok()) return false;
        // A keybox under 32 bytes fails the Take and goes on to ParseRawRing, which refuses it by
        // its header size.
        if (in.Take(32, head) && IsKeybox(head)) return KeyboxReadsWhole(in, head);
    }
    RawRing ring;  // a packet ring (or a keybox too short for its header): read as a whole
    return ReadFileAtOnce(path, ring.data) && ParseRawRing(ring);
}

RingFileReader::~RingFileReader() {
    if (fd_ >= 0) close(fd_);
}

bool RingFileReader::Open(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
    size_ = static_cast<uint64_t>(st.st_size);
    std::string head;
    // A file of fewer than 12 bytes cannot be told to be a keybox and is treated as a plain ring.
    keybox_ = ReadAt(0, std::min<uint64_t>(size_, 12), head) && IsKeybox(head);
    headerSize_ = keybox_ ? ReadBe32(head, 0) : 0;
    return true;
}

bool RingFileReader::ReadAt(uint64_t offset, size_t n, std::string& out) const {
    out.resize(n);
    size_t done = 0;
    while (done < n) {
        // pread leaves the file position alone, so the const readers share no state through it.
        // Data that ends before n bytes gives false.
        ssize_t got = pread(fd_, out.data() + done, n - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The blobs of a keybox read through a window of the file, each OpenPGP blob parsed on its own.
bool RingFileReader::ForEachKeyboxKey(const std::function<void(const RawKey&)>& fn) const {
    constexpr size_t kWindow = 1 << 20;
    if (headerSize_ < 32 || headerSize_ > size_) return false;
    std::string window;
    uint64_t windowAt = 0;
    auto view = [&](uint64_t at, size_t n, std::string_view& out) {
        if (n > size_ || at > size_ - n) return false;
        // The window is loaded again, starting at `at`, when the wanted bytes are not all in it. A
        // blob larger than 1 MiB gets a window of its own size.
        if (at < windowAt || at + n > windowAt + window.size()) {
            windowAt = at;
            if (!ReadAt(at, static_cast<size_t>(std::min<uint64_t>(std::max(n, kWindow), size_ - at)),
                        window))
                return false;
        }
        out = std::string_view(window).substr(static_cast<size_t>(at - windowAt), n);
        return true;
    };
    RawRing one;
    for (uint64_t pos = headerSize_; pos < size_;) {
        std::string_view blob;
        if (!view(pos, 16, blob)) return false;
        // The length and type are copied out first, as the next view call may reload the window
        // under this one.
        const size_t len = ReadBe32(blob, 0);
        const int type = static_cast<unsigned char>(blob[4]);
        if (len < 16 || !view(pos, len, blob)) return false;
        if (type == kOpenPgpBlob) {
            const size_t off = ReadBe32(blob, 8), n = ReadBe32(blob, 12);
            if (off > len || n > len - off) return false;
            one.keys.clear();
            // The blob is copied so that the key's views point into `one` and not into the window;
            // they hold until the next OpenPGP blob.
            one.data.assign(blob);
            if (!ParseKeys(one, off, off + n, true, 0, len)) return false;
            // ParseKeys saw the blob at offset 0; the place in the file is put in instead, as
            // ReadKeys and ReadEach need it.
            one.keys.back().start = pos;
            // Keys are handed out before the rest is checked, so when the result is false fn may
            // already have seen some. For a plain file fn runs only after the whole parse.
            fn(one.keys.back());
        } else if (type != kEmptyBlob && type != kX509Blob) {
            return false;
        }
        pos += len;
    }
    return true;
}

bool RingFileReader::ForEachKey(const std::function<void(const RawKey&)>& fn) const {
    if (fd_ < 0) return false;
    if (keybox_) return ForEachKeyboxKey(fn);
    RawRing whole;
    if (!ReadAt(0, static_cast<size_t>(size_), whole.data) || !ParseRawRing(whole)) return false;
    for (const RawKey& k : whole.keys) fn(k);
    return true;
}

bool RingFileReader::ReadEach(const std::vector<std::pair<uint64_t, uint64_t>>& places,
                              std::vector<std::string>& files) const {
    std::string header, part;
    if (fd_ < 0 || !ReadAt(0, static_cast<size_t>(headerSize_), header)) return false;
    files.assign(places.size(), header);
    for (size_t i = 0; i < places.size();) {
        // Keys that follow each other in the file are read at once.
        const size_t first = i;
        uint64_t from = places[i].first, to = from + places[i].second;
        // Places (32, 100), (132, 50) and (400, 60) take two reads, 32 to 182 and 400 to 460. Only
        // neighbours in the list are joined, so places in file order need the fewest reads.
        for (++i; i < places.size() && places[i].first == to; ++i) to += places[i].second;
        if (!ReadAt(from, static_cast<size_t>(to - from), part)) return false;
        // Cuts the joined bytes apart again: in that example the second key is 50 bytes from
        // offset 100 of part.
        for (size_t k = first; k < i; ++k)
            files[k].append(part, static_cast<size_t>(places[k].first - from),
                            static_cast<size_t>(places[k].second));
    }
    return true;
}

bool RingFileReader::ReadKeys(const std::vector<std::pair<uint64_t, uint64_t>>& places, RawRing& ring) const {
    // Cleared first, since the old views point into the data replaced next.
    ring.keys.clear();
    if (fd_ < 0 || !ReadAt(0, static_cast<size_t>(headerSize_), ring.data)) return false;
    std::string part;
    for (size_t i = 0; i < places.size();) {
        // Keys that follow each other in the file are read at once.
        uint64_t from = places[i].first, to = from + places[i].second;
        for (++i; i < places.size() && places[i].first == to; ++i) to += places[i].second;
        if (!ReadAt(from, static_cast<size_t>(to - from), part)) return false;
        ring.data += part;
    }
    // The keys are parsed anew, so their start counts within ring.data and no longer within the
    // file. With no places the ring is just the header and has no keys.
    return ParseRawRing(ring);
}

}  // namespace vurd::pgp
