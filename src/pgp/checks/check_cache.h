// The file of kept check results beside a ring ("pubring.sigcache"), looked up in place: "VURDSC1\n",
// the number of records (four bytes, big-endian), the records in the order of their keys (a 32-byte
// SHA-256 cache key, then '!' or '-'), and a SHA-256 of everything before it. Opening reads the file
// once (its trailer, its order) and keeps every 64th key; a look-up then reads one block of 64 records,
// so the memory a cache takes does not grow with its file. New results are held until Write merges
// them with the records that were looked up (those of certifications the ring still holds).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vurd::pgp {

using SigHash = std::array<uint8_t, 32>;
// A cache key is a SHA-256 value: its first eight bytes are as good a hash as any.
struct SigHashHash {
    size_t operator()(const SigHash& h) const noexcept {
        size_t v;
        std::memcpy(&v, h.data(), sizeof v);
        return v;
    }
};

class CheckCache {
  public:
    // An absent, short, foreign, damaged or unsorted file gives an empty cache.
    explicit CheckCache(const std::string& path);
    ~CheckCache();
    CheckCache(const CheckCache&) = delete;
    CheckCache& operator=(const CheckCache&) = delete;

    // The records of the file.
    size_t size() const { return count_; }
    // The result kept for `key` ('!' or '-'), 0 when there is none. A record found is kept by Write.
    // Safe on several threads at once, while nothing is added.
    char Find(const SigHash& key) const;
    // A new result ('!' or '-'); with `findable` Find gives it from now on, else only Write keeps it.
    void Add(const SigHash& key, char result, bool findable = false);
    // True when Write would change the file: new results, or records that no look-up found.
    bool Changed() const;
    // Writes the records found and the new results, in order, under a temporary name beside `path`
    // (mode 0600) and renames it; false on failure.
    bool Write(const std::string& path);

  private:
    struct Record {
        SigHash key;
        char result;
    };
    bool Load();
    bool ReadRecords(size_t from, size_t n, std::vector<Record>& out) const;
    size_t FoundCount() const;
    int fd_ = -1;
    size_t count_ = 0;
    std::vector<SigHash> index_;                      // the key of every 64th record
    std::unique_ptr<std::atomic<uint64_t>[]> found_;  // one bit per record
    std::unordered_map<SigHash, char, SigHashHash> findable_;
    std::vector<Record> added_;
};

}  // namespace vurd::pgp
