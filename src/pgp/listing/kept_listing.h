// A key listing kept beside its ring ("pubring.pgp" -> "pubring.listing"), so that the listing of an
// unchanged ring is written again without gpg, without reading a packet and without a check.
//
// It is kept under a SHA-256 of everything the listing was made from: the bytes of the ring, of its
// trust database, of gpg's configuration (the system's, the rings its "keyring" lines add, the home's)
// and of the signature check cache; for a secret ring the names and dates of the secret key files;
// gpg's and pgp's own program files (size, date, inode); the settings pgp gives gpg; the command's
// options and pattern. It holds until the first date in the listing that is still to come (a key that
// expires, a signature made in the future): then the ring is listed afresh. A listing during which pgp
// had something to say, or that holds PGP 2.x keys, is not kept; nor one during which anything it was
// made from changed, but for what the listing itself brings up to date (see KeyAfterListing). The file
// is believed only when it is the user's own regular file, its trailer (SHA-256 of all before it) is
// right and its text holds no control character but the line ends.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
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
    using Digest = std::array<uint8_t, 32>;
    ListingInputs(const Engine& engine, const ListingRequest& request);
    // The key of the kept listing: the inputs together with the check cache as it was when they
    // were taken.
    Digest Key() const { return key_; }
    // False when a file the listing is made from was changed, replaced or removed since the inputs
    // were taken, the check cache included.
    bool Unchanged() const;
    // The key to keep the listing just made under (`keys`: the ring as gpg listed it), nullopt when
    // it may not be kept. Key() when nothing it was made from changed meanwhile. Two changes that
    // the listing makes itself leave it the listing of the inputs as they are afterwards, which it
    // is then kept under:
    // - new results in the check cache: a result there is keyed by the packets it judges, so a
    //   listing from the cache as it is afterwards (the results this one added, those it read, or
    //   those a listing beside it wrote of the same packets) shows what this one showed;
    // - gpg's own update of the trust database (made, or its validities worked out anew, before gpg
    //   lists a key). Of the trust database the listing shows only which keys are disabled, which
    //   is part of the owner trust, which that update never changes. So the database may have
    //   changed when its owner trust is as it was before the listing and says of every key what the
    //   listing says (as gpg exports it from copies of the database as it was before and as it is
    //   afterwards; the key is taken over the bytes of the latter copy). An owner trust set by
    //   another process meanwhile, or a database too large to have been held, keeps the listing
    //   from being kept.
    // Any other change (the ring, gpg's configuration, the programs, the secret key files) keeps it
    // from being kept.
    std::optional<Digest> KeyAfterListing(const std::vector<vurd::pgp::Key>& keys) const;
    // The same for a listing whose keys are walked by `each`: it calls its argument with every listed
    // key's fingerprint and whether the listing shows it disabled, and gives false when one had no
    // fingerprint or the argument gave false.
    using ListedKeyWalk = std::function<bool(const std::function<bool(std::string_view, bool)>&)>;
    std::optional<Digest> KeyAfterListing(const ListedKeyWalk& each) const;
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
    static Stamp StampOf(const std::string& path, int fd);
    // The trust database's part of the key (its stamp and bytes) from the file at `path`; its
    // stamp, and its bytes when `held` is given and it is no larger than kHeldTrust.
    static Digest TrustPart(const std::string& path, Stamp& stamp, std::optional<std::string>* held);
    // The trust database's part of the key when it changed during the listing as gpg's own update
    // does (see KeyAfterListing); nullopt otherwise.
    std::optional<Digest> TrustAfterListing(const ListedKeyWalk& each) const;
    Digest KeyOf(const Digest& trust) const;
    bool OthersUnchanged() const;  // everything but the trust database and the check cache
    const Engine* engine_;
    ListingRequest request_;
    std::string trustDb_;
    Digest rest_{};   // everything but the trust database and the check cache
    Digest trust_{};  // the trust database
    Digest key_{};    // with the check cache
    Stamp trustStamp_;
    std::optional<std::string> trustHeld_;  // its bytes, when present and small
    std::vector<Stamp> stamps_;             // of everything else
};

// The owner trust of the trust database of `ring` (TrustDbFor), as gpg exports it: fingerprint
// (upper case) -> value (the level, 128 added when the key is disabled); nullopt when gpg could not
// read it.
std::optional<std::map<std::string, unsigned>> OwnerTrust(const Engine& engine, const std::string& ring);
// The same from the text of gpg's --export-ownertrust ("FINGERPRINT:VALUE:" lines, "#" comments);
// nullopt when a line is anything else or names a key twice.
std::optional<std::map<std::string, unsigned>> ParseOwnerTrust(std::string_view exported);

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
