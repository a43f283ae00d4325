// A key listing kept beside its ring ("pubring.pgp" -> "pubring.listing"), so that the listing of an
// unchanged ring is written again without gpg, without reading a packet and without a check.
//
// It is kept under a SHA-256 of everything the listing was made from: the bytes of the ring, of its
// trust database, of gpg's configuration (the system's, the rings its "keyring" lines add, the home's)
// and of the signature check cache as it was before the listing; for a secret ring the names
// and dates of the secret key files; gpg's and pgp's own program files (size, date, inode); the
// settings pgp gives gpg; the command's options and pattern. It holds until the first date in the
// listing that is still to come (a key that expires, a signature made in the future): then the ring is
// listed afresh. A listing during which pgp had something to say, or that holds PGP 2.x keys, is not
// kept. The file is believed only when it is the user's own regular file, its trailer (SHA-256 of all
// before it) is right and its text holds no control character but the line ends.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pgp/base/pending_output.h"
#include "pgp/engines/colons.h"
#include "pgp/engines/gpg.h"

namespace vurd::pgp {

struct ListingRequest {
    std::string ring;     // as named on the command line
    bool secret = false;  // a secret ring ("sec" keys)
    bool signatures = false;
    bool checked = false;
    std::string pattern;
};

// What one listing is made from, taken before the ring is read.
class ListingInputs {
  public:
    ListingInputs(const Engine& engine, const ListingRequest& request);
    // The key of the kept listing: the inputs together with the check cache as it was when they
    // were taken.
    std::array<uint8_t, 32> Key() const { return key_; }
    // False when a file the listing is made from was changed, replaced or removed since the inputs
    // were taken, the check cache included: a listing that wrote new check results is not kept
    // under the cache it was made from, nor under the one it left (the next listing is made from
    // that one and kept).
    bool Unchanged() const;
    const ListingRequest& request() const { return request_; }

  private:
    struct Stamp {
        std::string path;
        bool present = false;
        uint64_t dev = 0, ino = 0, size = 0;
        int64_t mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp StampOf(const std::string& path);
    std::array<uint8_t, 32> KeyNow() const;
    ListingRequest request_;
    std::array<uint8_t, 32> base_{};  // everything but the check cache
    std::array<uint8_t, 32> key_{};   // with the check cache
    std::vector<Stamp> stamps_;
};

// What a kept listing holds besides its text.
struct KeptListingHead {
    uint64_t keysListed = 0;
    std::vector<std::string> reports;  // report lines ("report noencrypt ...\n"), in order
};

// The kept listing for `key`, checked, when one holds at `now`; nullopt otherwise.
class KeptListingFile {
  public:
    static std::optional<KeptListingFile> Open(const std::string& path, const std::array<uint8_t, 32>& key,
                                               int64_t now);
    const KeptListingHead& head() const { return head_; }
    // Writes the listing's text; false when the file could not be read to its end.
    bool WriteText(std::ostream& out) const;
    ~KeptListingFile();
    KeptListingFile(KeptListingFile&& other) noexcept;
    KeptListingFile(const KeptListingFile&) = delete;
    KeptListingFile& operator=(const KeptListingFile&) = delete;
    KeptListingFile& operator=(KeptListingFile&&) = delete;

  private:
    KeptListingFile() = default;
    int fd_ = -1;
    uint64_t textFrom_ = 0, textLength_ = 0;
    KeptListingHead head_;
};

// Keeps a listing while it is written: what is written to stream() goes to `out` and into a temporary
// file beside `path` (ReplacingFile), which Keep() puts in place. Without Keep() nothing is left behind,
// also when pgp is stopped.
class ListingKeeper {
  public:
    ListingKeeper(const std::string& path, std::ostream& out);
    ~ListingKeeper();
    ListingKeeper(const ListingKeeper&) = delete;
    ListingKeeper& operator=(const ListingKeeper&) = delete;
    std::ostream& stream();
    // Seals the kept listing: its key, the time it was made, until when it holds (0: no end), what
    // else it holds. False when it could not be written (nothing is kept then).
    bool Keep(const std::array<uint8_t, 32>& key, int64_t madeAt, int64_t validUntil,
              const KeptListingHead& head);

  private:
    class Tee;
    ReplacingFile file_;
    std::unique_ptr<Tee> tee_;
    std::unique_ptr<std::ostream> stream_;
};

// The earliest nextChange of the keys (0: none).
int64_t NextChange(const std::vector<Key>& keys);

}  // namespace vurd::pgp
