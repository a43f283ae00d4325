/*
 * Keeps one result character per 32-byte key in a sorted file with a checksum. Opening reads the
 * file through once to validate it and keeps the first key of each block in memory, so that a
 * look-up needs one block read. Each look-up that hits marks its record. Write() merges the marked
 * records with the added results into a new file, so records nobody asked for drop out; look-ups
 * must therefore come before it.
 */
#include "pgp/checks/check_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "pgp/base/pending_output.h"
#include "pgp/packets/hashes.h"

namespace vurd::pgp {

namespace {

// File layout: magic, record count (4 bytes, big-endian), records in key order, then the SHA-256
// of everything before it. Two records make 12 + 66 + 32 = 110 bytes.
constexpr char kMagic[8] = {'V', 'U', 'R', 'D', 'S', 'C', '1', '\n'};
constexpr size_t kHead = sizeof kMagic + 4;
constexpr size_t kRecord = 33;    // 32 bytes of key, one result character
constexpr size_t kBlock = 64;     // records per look-up
constexpr size_t kWindow = 2048;  // records read at a time when the whole file is read

// Loops because pread may return less than asked; an early end of file counts as failure. pread
// leaves the descriptor's offset alone, so look-ups can share fd_.
bool ReadAt(int fd, uint64_t offset, char* buf, size_t n) {
    while (n > 0) {
        ssize_t got = pread(fd, buf, n, static_cast<off_t>(offset));
        if (got <= 0) return false;
        buf += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

CheckCache::CheckCache(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0 && !Load()) {
        // Load() may fail with count_ and index_ partly filled; both are reset so that a damaged
        // file acts as an empty cache.
        count_ = 0;
        index_.clear();
    }
    if (count_ == 0 && fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // One bit per record, sized once count_ is final: 100 records take 2 words.
    found_ = std::make_unique<std::atomic<uint64_t>[]>(count_ / 64 + 1);
}

CheckCache::~CheckCache() {
    if (fd_ >= 0) close(fd_);
}

bool CheckCache::ReadRecords(size_t from, size_t n, std::vector<Record>& out) const {
    std::string buf(n * kRecord, '\0');
    if (!ReadAt(fd_, kHead + from * kRecord, buf.data(), buf.size())) return false;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(out[i].key.data(), buf.data() + i * kRecord, 32);
        out[i].result = buf[i * kRecord + 32];
    }
    return true;
}

// Reads the whole file once: its size, its trailer, every record's result, their order.
bool CheckCache::Load() {
    struct stat st {};
    char head[kHead];
    if (fstat(fd_, &st) != 0 || !ReadAt(fd_, 0, head, kHead) || std::memcmp(head, kMagic, sizeof kMagic) != 0)
        return false;
    const auto* u = reinterpret_cast<const unsigned char*>(head);
    count_ = (size_t(u[8]) << 24) | (size_t(u[9]) << 16) | (size_t(u[10]) << 8) | u[11];
    // The exact size is checked before any record is read, so a cut or extended file is refused
    // early.
    if (static_cast<uint64_t>(st.st_size) != kHead + count_ * kRecord + 32) return false;
    Sha256 h;
    h.Update(std::string_view(head, kHead));
    std::string raw;
    SigHash last{};
    for (size_t from = 0; from < count_; from += kWindow) {
        const size_t n = std::min(kWindow, count_ - from);
        raw.resize(n * kRecord);
        if (!ReadAt(fd_, kHead + from * kRecord, raw.data(), raw.size())) return false;
        h.Update(raw);
        for (size_t i = 0; i < n; ++i) {
            const char* r = raw.data() + i * kRecord;
            if (r[32] != '!' && r[32] != '-') return false;
            SigHash k;
            std::memcpy(k.data(), r, 32);
            // With 130 records, index_ holds the keys of records 0, 64 and 128.
            if ((from + i) % kBlock == 0) index_.push_back(k);
            if (from + i > 0 && !(last < k)) return false;  // in order, each key once
            last = k;
        }
    }
    char trailer[32];
    return ReadAt(fd_, kHead + count_ * kRecord, trailer, 32) &&
           std::memcmp(h.Final().data(), trailer, 32) == 0;
}

char CheckCache::Find(const SigHash& key) const {
    // Finds the first block starting above the key; only the block before it can hold the key. A
    // key below the first record skips the file, and a miss or failed read falls through to
    // findable_.
    auto it = std::upper_bound(index_.begin(), index_.end(), key);
    if (it != index_.begin()) {
        const size_t from = static_cast<size_t>(it - index_.begin() - 1) * kBlock;
        const size_t n = std::min(kBlock, count_ - from);
        char block[kBlock * kRecord];
        if (ReadAt(fd_, kHead + from * kRecord, block, n * kRecord)) {
            size_t lo = 0, hi = n;  // the first record not below the key
            while (lo < hi) {
                const size_t mid = (lo + hi) / 2;
                if (std::memcmp(block + mid * kRecord, key.data(), 32) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo < n && std::memcmp(block + lo * kRecord, key.data(), 32) == 0) {
                const size_t at = from + lo;
                // Record 70 is bit 6 of word 1. The atomic OR keeps marks set by look-ups running
                // at once.
                found_[at / 64].fetch_or(uint64_t{1} << (at % 64), std::memory_order_relaxed);
                return block[lo * kRecord + 32];
            }
        }
    }
    auto f = findable_.find(key);
    return f == findable_.end() ? 0 : f->second;
}

// Findable results are seen by Find() at once; the others wait in added_ for Write().
void CheckCache::Add(const SigHash& key, char result, bool findable) {
    if (findable)
        findable_[key] = result;
    else
        added_.push_back({key, result});
}

size_t CheckCache::FoundCount() const {
    size_t n = 0;
    for (size_t i = 0; i < count_ / 64 + 1; ++i) n += static_cast<size_t>(__builtin_popcountll(found_[i]));
    return n;
}

bool CheckCache::Changed() const {
    // A record not looked up counts as a change, since Write() would leave it out.
    return !added_.empty() || !findable_.empty() || FoundCount() < count_;
}

bool CheckCache::Write(const std::string& path) {
    for (const auto& [k, c] : findable_) added_.push_back({k, c});
    findable_.clear();
    std::sort(added_.begin(), added_.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
    added_.erase(std::unique(added_.begin(), added_.end(),
                             [](const Record& a, const Record& b) { return a.key == b.key; }),
                 added_.end());
    // The records found and the new ones in the order of their keys (a key in both: the file's record).
    auto merged = [this](const std::function<void(const Record&)>& take) {
        size_t next = 0;
        std::vector<Record> part;
        for (size_t from = 0; from < count_; from += kWindow) {
            const size_t n = std::min(kWindow, count_ - from);
            if (!ReadRecords(from, n, part)) return false;
            for (size_t i = 0; i < n; ++i) {
                const size_t at = from + i;
                // Skipping comes before the key comparison, so an added result replaces a file
                // record that was never found.
                if (!(found_[at / 64].load(std::memory_order_relaxed) >> (at % 64) & 1)) continue;
                for (; next < added_.size() && added_[next].key < part[i].key; ++next) take(added_[next]);
                if (next < added_.size() && added_[next].key == part[i].key) ++next;
                take(part[i]);
            }
        }
        for (; next < added_.size(); ++next) take(added_[next]);
        return true;
    };
    size_t n = 0;
    // The first pass only counts, because the count stands in the header ahead of the records.
    // Marks and added_ must stay unchanged until the second pass, or count and records would
    // disagree.
    if (!merged([&n](const Record&) { ++n; })) return false;
    ReplacingFile file(path);
    Sha256 h;
    std::string out(kMagic, sizeof kMagic);
    out += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    auto flush = [&] {
        h.Update(out);
        file.Write(out);
        out.clear();
    };
    bool read = merged([&](const Record& r) {
        out.append(reinterpret_cast<const char*>(r.key.data()), r.key.size());
        out.push_back(r.result);
        if (out.size() >= 65536) flush();
    });
    // The remainder must reach the hash before Final(); the sum itself is written past flush, as
    // it does not cover itself.
    flush();
    auto sum = h.Final();
    file.Write(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
    // After a failed read Commit() is not called, so the old file stays and the temporary one is
    // removed.
    return read && file.Commit(true);
}

}  // namespace vurd::pgp
