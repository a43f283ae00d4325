#include "pgp/listing/kept_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <streambuf>
#include <utility>

#include "pgp/base/files.h"
#include "pgp/base/messages.h"
#include "pgp/base/pending_output.h"
#include "pgp/base/text.h"
#include "pgp/engines/rings.h"
#include "pgp/packets/hashes.h"

namespace vurd::pgp {

namespace {

constexpr char kMagic[8] = {'V', 'U', 'R', 'D', 'K', 'L', '1', '\n'};
constexpr size_t kFooter = 32 + 5 * 8;  // key, made at, valid until, keys listed, reports length, text length
constexpr size_t kTrailer = 32;         // SHA-256 of everything before it
constexpr size_t kBlock = 1 << 20;

std::string_view Bytes(const std::array<uint8_t, 32>& a) {
    return {reinterpret_cast<const char*>(a.data()), a.size()};
}

void PutU64(std::string& out, uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}
uint64_t GetU64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

bool ReadAt(int fd, char* buf, size_t n, uint64_t at) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd, buf + done, n - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// The bytes of an open file into the digest, in blocks; appended to `held` too while it is given.
void HashFd(Sha256& h, int fd, std::string* held = nullptr) {
    h.UpdateCounted("file");
    // A small file is read in one piece no larger than it (and one more byte, to see its end).
    struct stat st {};
    size_t block = kBlock;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < kBlock)
        block = static_cast<size_t>(st.st_size) + 1;
    std::vector<char> buf(block);
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) h.UpdateCounted("unreadable");
        if (n <= 0) break;
        h.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
        if (held) held->append(buf.data(), static_cast<size_t>(n));
    }
    h.UpdateCounted("end");
}

// The bytes of a file into the digest; "absent" when it cannot be opened.
void HashFile(Sha256& h, const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        h.UpdateCounted("absent");
        return;
    }
    HashFd(h, fd);
    close(fd);
}

// A trust database held while the listing runs is no larger than this (its bytes stay in memory).
constexpr uint64_t kHeldTrust = 4u << 20;

// A folder of pgp's own under TMPDIR, removed with what it holds.
class PrivateDir {
  public:
    PrivateDir() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/pgp-trust-XXXXXX";
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~PrivateDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A new file of the user's alone (mode 0600) with these bytes.
bool WriteNewFile(const std::string& path, std::string_view bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    return close(fd) == 0 && ok;
}

// The owner trust of a trust database whose bytes are `bytes`, from a copy in `dir` named `name`.
std::optional<std::map<std::string, unsigned>> OwnerTrustOfCopy(const Engine& engine, const std::string& dir,
                                                                const std::string& name,
                                                                const std::string& bytes) {
    const std::string ring = dir + "/" + name + ".pgp";
    if (!WriteNewFile(TrustDbFor(ring), bytes)) return std::nullopt;
    return OwnerTrust(engine, ring);
}

// Whether text holds only printable bytes and line ends: no C0 control but LF, no DEL, no C1 (in UTF-8).
bool PlainText(std::string_view text, char& previous) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\n') || c == 0x7F) return false;
        if (static_cast<unsigned char>(previous) == 0xC2 && c >= 0x80 && c <= 0x9F) return false;
        previous = ch;
    }
    return true;
}

// What gpg reads besides the ring and its trust database, wherever it is read from: the system's
// configuration and the rings its "keyring" lines add (the listing's gpg runs read no options file
// of the home; its files count all the same), the file that may move the system's configuration
// elsewhere (gpgconf.ctl beside gpg) and libgcrypt's FIPS switches.
std::vector<std::string> ConfigurationFiles(const Environment& env) {
    std::vector<std::string> files = {kSystemGpgConf, "/etc/gnupg/gpgconf.conf", "/etc/gcrypt/fips_enabled",
                                      "/proc/sys/crypto/fips_enabled"};
    for (const std::string& ring : ConfiguredRings(ReadWholeFile(kSystemGpgConf), env.gnupgHome))
        files.push_back(Absolute(ring));
    const std::string gpg = ProgramOnPath(env.gpgProgram);
    if (const size_t slash = gpg.rfind('/'); slash != std::string::npos)
        files.push_back(gpg.substr(0, slash) + "/gpgconf.ctl");
    for (const char* conf : {"gpg.conf-2.2", "gpg.conf-2", "gpg.conf"})
        files.push_back(env.gnupgHome + "/" + conf);
    return files;
}

int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

int64_t NextChange(const std::vector<Key>& keys) {
    int64_t next = 0;
    for (const Key& k : keys)
        if (k.nextChange != 0 && (next == 0 || k.nextChange < next)) next = k.nextChange;
    return next;
}

// ---- the inputs ----

ListingInputs::Stamp ListingInputs::StampOf(const std::string& path) {
    return StampOf(path, -1);
}

// Of the open file `fd` when it is given (>= 0), else of `path`.
ListingInputs::Stamp ListingInputs::StampOf(const std::string& path, int fd) {
    Stamp s;
    s.path = path;
    struct stat st {};
    if ((fd >= 0 ? fstat(fd, &st) : stat(path.c_str(), &st)) != 0) return s;
    s.present = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = static_cast<uint64_t>(st.st_size);
    s.mtimeNs = Nanoseconds(st.st_mtim);
    // A directory's own status changes when gpg-agent makes sure of its mode; its entries are what count.
    s.ctimeNs = S_ISDIR(st.st_mode) ? 0 : Nanoseconds(st.st_ctim);
    return s;
}

namespace {
std::string StampText(const std::string& path, bool present, uint64_t dev, uint64_t ino, uint64_t size,
                      int64_t mtimeNs) {
    return path + (present ? "" : " absent") + " " + std::to_string(dev) + " " + std::to_string(ino) + " " +
           std::to_string(size) + " " + std::to_string(mtimeNs);
}
}  // namespace

ListingInputs::Digest ListingInputs::TrustPart(const std::string& path, Stamp& stamp,
                                               std::optional<std::string>* held) {
    Sha256 h;
    h.UpdateCounted("trust database");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    stamp = StampOf(path, fd);
    h.UpdateCounted(StampText(path, stamp.present, stamp.dev, stamp.ino, stamp.size, stamp.mtimeNs));
    if (held) held->reset();
    if (fd < 0) {
        h.UpdateCounted("absent");
        return h.Final();
    }
    std::string bytes;
    const bool hold = held && stamp.size <= kHeldTrust;
    HashFd(h, fd, hold ? &bytes : nullptr);
    close(fd);
    // Kept only as large as it was said to be when opened (a file that grew meanwhile is not held).
    if (hold && bytes.size() == stamp.size) *held = std::move(bytes);
    return h.Final();
}

ListingInputs::ListingInputs(const Engine& engine, const ListingRequest& request)
    : engine_(&engine), request_(request), trustDb_(Absolute(TrustDbFor(request.ring))) {
    const Environment& env = engine.env();
    const Config& cfg = engine.config();
    const std::string ring = Absolute(request.ring);

    // The files whose bytes the listing depends on, and the programs that make it.
    std::vector<std::string> contents = {ring};
    for (const std::string& file : ConfigurationFiles(env)) contents.push_back(file);
    std::vector<std::string> stamped = contents;
    stamped.push_back("/proc/self/exe");
    stamped.push_back(ProgramOnPath(env.gpgProgram));
    if (request.secret) {
        // Which keys are secret is what gpg-agent finds among its key files.
        const std::string dir = env.gnupgHome + "/private-keys-v1.d";
        stamped.push_back(dir);
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        stamped.insert(stamped.end(), names.begin(), names.end());
    }
    for (const auto& path : stamped) stamps_.push_back(StampOf(path));

    Sha256 h;
    h.UpdateCounted("pgp kept listing 2");
    h.UpdateCounted(env.gpgProgram);
    h.UpdateCounted(env.gnupgHome);
    h.UpdateCounted(ring);
    h.UpdateCounted(std::to_string(cfg.completesNeeded) + " " + std::to_string(cfg.marginalsNeeded) + " " +
                    std::to_string(cfg.certDepth));
    h.UpdateCounted(
        std::string{request.secret ? 's' : 'p', request.signatures ? 'v' : '-', request.checked ? 'c' : '-'});
    h.UpdateCounted(request.pattern);
    for (const Stamp& s : stamps_)
        h.UpdateCounted(StampText(s.path, s.present, s.dev, s.ino, s.size, s.mtimeNs));
    for (const auto& path : contents) HashFile(h, path);
    rest_ = h.Final();
    trust_ = TrustPart(trustDb_, trustStamp_, &trustHeld_);
    key_ = KeyOf(trust_);
}

ListingInputs::Digest ListingInputs::KeyOf(const Digest& trust) const {
    Sha256 h;
    h.UpdateCounted(Bytes(rest_));
    h.UpdateCounted(Bytes(trust));
    if (request_.checked) HashFile(h, SigCacheFor(Absolute(request_.ring)));
    return h.Final();
}

bool ListingInputs::OthersUnchanged() const {
    return std::all_of(stamps_.begin(), stamps_.end(), [](const Stamp& s) { return StampOf(s.path) == s; });
}

bool ListingInputs::Unchanged() const {
    return OthersUnchanged() && StampOf(trustDb_) == trustStamp_ && KeyOf(trust_) == key_;
}

std::optional<ListingInputs::Digest> ListingInputs::KeyAfterListing(
    const std::vector<vurd::pgp::Key>& keys) const {
    return KeyAfterListing([&keys](const std::function<bool(std::string_view, bool)>& fn) {
        for (const vurd::pgp::Key& k : keys)
            if (k.fingerprint.empty() || !fn(k.fingerprint, k.disabled)) return false;
        return true;
    });
}

std::optional<ListingInputs::Digest> ListingInputs::KeyAfterListing(const ListedKeyWalk& each) const {
    if (!OthersUnchanged()) return std::nullopt;
    if (StampOf(trustDb_) == trustStamp_) return KeyOf(trust_);
    const std::optional<Digest> trust = TrustAfterListing(each);
    if (!trust) return std::nullopt;
    return KeyOf(*trust);
}

std::optional<ListingInputs::Digest> ListingInputs::TrustAfterListing(const ListedKeyWalk& each) const {
    if (trustStamp_.present && !trustHeld_) return std::nullopt;  // too large to have been held
    // The database as it is now: its part of the key and the owner trust come from the same bytes.
    Stamp stamp;
    std::optional<std::string> now;
    const Digest part = TrustPart(trustDb_, stamp, &now);
    if (!now || StampOf(trustDb_) != stamp) return std::nullopt;  // gone, too large, or changing
    PrivateDir tmp;
    if (tmp.path().empty()) return std::nullopt;
    std::map<std::string, unsigned> before;  // none in a database that was not there
    if (trustStamp_.present) {
        auto was = OwnerTrustOfCopy(*engine_, tmp.path(), "before", *trustHeld_);
        if (!was) return std::nullopt;
        before = std::move(*was);
    }
    const auto after = OwnerTrustOfCopy(*engine_, tmp.path(), "after", *now);
    if (!after || *after != before) return std::nullopt;
    const bool agree = each([&](std::string_view fingerprint, bool shownDisabled) {
        const auto it = after->find(Upper(std::string(fingerprint)));
        const bool disabled = it != after->end() && (it->second & 128) != 0;
        return disabled == shownDisabled;
    });
    if (!agree) return std::nullopt;
    return part;
}

std::optional<std::map<std::string, unsigned>> ParseOwnerTrust(std::string_view exported) {
    std::map<std::string, unsigned> trust;
    for (std::string_view line : Lines(exported)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || !IsHex(line.substr(0, colon)) ||
            line.size() < colon + 3 || line.back() != ':')
            return std::nullopt;
        const std::string_view value = line.substr(colon + 1, line.size() - colon - 2);
        if (value.empty() || value.size() > 3 ||
            value.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        if (!trust
                 .emplace(Upper(line.substr(0, colon)), static_cast<unsigned>(std::stoul(std::string(value))))
                 .second)
            return std::nullopt;  // one key twice
    }
    return trust;
}

std::optional<std::map<std::string, unsigned>> OwnerTrust(const Engine& engine, const std::string& ring) {
    RunRequest req;
    req.captureStdout = true;
    const RunResult r = engine.Gpg({ring}, {"--no-options", "--export-ownertrust"}, req);
    if (r.exitCode != 0) return std::nullopt;
    return ParseOwnerTrust(r.out);
}

// ---- reading a kept listing ----

std::optional<KeptListingFile> KeptListingFile::Open(const std::string& path,
                                                     const std::array<uint8_t, 32>& key, int64_t now) {
    KeptListingFile f;
    f.fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd_ < 0) return std::nullopt;
    struct stat st {};
    if (fstat(f.fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return std::nullopt;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size < sizeof kMagic + kFooter + kTrailer) return std::nullopt;

    unsigned char foot[kFooter];
    if (!ReadAt(f.fd_, reinterpret_cast<char*>(foot), kFooter, size - kTrailer - kFooter))
        return std::nullopt;
    if (std::memcmp(foot, key.data(), 32) != 0) return std::nullopt;
    const auto madeAt = static_cast<int64_t>(GetU64(foot + 32));
    const auto validUntil = static_cast<int64_t>(GetU64(foot + 40));
    f.head_.keysListed = GetU64(foot + 48);
    const uint64_t reportsLength = GetU64(foot + 56), textLength = GetU64(foot + 64);
    if (now < madeAt || (validUntil != 0 && now >= validUntil)) return std::nullopt;
    if (textLength > size || reportsLength > size ||
        sizeof kMagic + textLength + reportsLength + kFooter + kTrailer != size)
        return std::nullopt;
    f.textFrom_ = sizeof kMagic;
    f.textLength_ = textLength;

    // The whole file against its trailer, and the text and reports for anything but plain lines.
    Sha256 h;
    std::vector<char> buf(kBlock);
    char previous = 0;
    for (uint64_t at = 0; at < size - kTrailer;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - kTrailer - at));
        if (!ReadAt(f.fd_, buf.data(), n, at)) return std::nullopt;
        if (at == 0 && std::memcmp(buf.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
        // Text and reports lie between the magic and the footer.
        uint64_t from = std::max<uint64_t>(at, sizeof kMagic),
                 to = std::min<uint64_t>(at + n, size - kTrailer - kFooter);
        if (from < to && !PlainText(std::string_view(buf.data() + (from - at), to - from), previous))
            return std::nullopt;
        h.Update(std::string_view(buf.data(), n));
        at += n;
    }
    char trailer[kTrailer];
    if (!ReadAt(f.fd_, trailer, kTrailer, size - kTrailer) ||
        std::memcmp(h.Final().data(), trailer, kTrailer) != 0)
        return std::nullopt;

    std::string reports(reportsLength, '\0');
    if (!ReadAt(f.fd_, reports.data(), reports.size(), sizeof kMagic + textLength)) return std::nullopt;
    for (size_t from = 0; from < reports.size();) {
        size_t end = reports.find('\n', from);
        if (end == std::string::npos || reports.compare(from, 7, "report ") != 0) return std::nullopt;
        f.head_.reports.push_back(reports.substr(from, end + 1 - from));
        from = end + 1;
    }
    return f;
}

bool KeptListingFile::WriteText(std::ostream& out) const {
    std::vector<char> buf(kBlock);
    for (uint64_t done = 0; done < textLength_;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), textLength_ - done));
        if (!ReadAt(fd_, buf.data(), n, textFrom_ + done)) return false;
        out.write(buf.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    return static_cast<bool>(out);
}

KeptListingFile::~KeptListingFile() {
    if (fd_ >= 0) close(fd_);
}

KeptListingFile::KeptListingFile(KeptListingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      textFrom_(other.textFrom_),
      textLength_(other.textLength_),
      head_(std::move(other.head_)) {}

// ---- keeping a listing ----

// Passes everything to the listing's stream and, in blocks, into the kept file and its digest.
class ListingKeeper::Tee : public std::streambuf {
  public:
    Tee(std::ostream& out, ReplacingFile& file) : out_(out), file_(file), buf_(1 << 16) {
        setp(buf_.data(), buf_.data() + buf_.size());
        Keep(std::string_view(kMagic, sizeof kMagic));
    }
    // Into the kept file and its digest only.
    void Keep(std::string_view data) {
        if (!file_.ok()) return;
        file_.Write(data);
        hash_.Update(data);
        length_ += data.size();
    }
    bool Flush() {
        size_t n = static_cast<size_t>(pptr() - pbase());
        if (n > 0) {
            out_.write(pbase(), static_cast<std::streamsize>(n));
            Keep(std::string_view(pbase(), n));
        }
        setp(buf_.data(), buf_.data() + buf_.size());
        return static_cast<bool>(out_);
    }
    Sha256& hash() { return hash_; }
    uint64_t length() const { return length_; }

  protected:
    int_type overflow(int_type c) override {
        if (!Flush()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Flush() ? 0 : -1; }

  private:
    std::ostream& out_;
    ReplacingFile& file_;
    std::vector<char> buf_;
    Sha256 hash_;
    uint64_t length_ = 0;  // of what went into the file
};

ListingKeeper::ListingKeeper(const std::string& path, std::ostream& out)
    : file_(path),
      tee_(std::make_unique<Tee>(out, file_)),
      stream_(std::make_unique<std::ostream>(tee_.get())) {}

ListingKeeper::~ListingKeeper() {
    stream_->flush();
}

std::ostream& ListingKeeper::stream() {
    return *stream_;
}

bool ListingKeeper::Keep(const std::array<uint8_t, 32>& key, int64_t madeAt, int64_t validUntil,
                         const KeptListingHead& head) {
    stream_->flush();
    if (!file_.ok()) return false;
    const uint64_t textLength = tee_->length() - sizeof kMagic;
    std::string tail;
    for (const auto& line : head.reports) tail += line;
    const uint64_t reportsLength = tail.size();
    tail += Bytes(key);
    PutU64(tail, static_cast<uint64_t>(madeAt));
    PutU64(tail, static_cast<uint64_t>(validUntil));
    PutU64(tail, head.keysListed);
    PutU64(tail, reportsLength);
    PutU64(tail, textLength);
    tee_->Keep(tail);
    auto sum = tee_->hash().Final();
    file_.Write(Bytes(sum));
    return file_.Commit(false);
}

}  // namespace vurd::pgp
