// The key listing commands: the ring listed through gpg (with the check results for "c"), or the
// listing kept from last time when nothing it was made from has changed.
#include "pgp/key_commands/list_keys.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "pgp/checks/signature_checks.h"
#include "pgp/checks/v3_checks.h"
#include "pgp/engines/listed_keys.h"
#include "pgp/listing/kept_listing.h"
#include "pgp/listing/listing.h"
#include "pgp/report/report.h"

namespace vurd::pgp {

namespace {

// The listing's text taken at a time by a listing that goes key by key (about 900 bytes a key): little
// while the cache settles its keys, more while they are checked (so that the checks keep every CPU busy).
constexpr size_t kCachedPiece = 64 * 1024, kCheckedPiece = 2 << 20;

// A file for gpg's listing while gpg writes it, gone from its directory from the start.
class ScratchFile {
  public:
    ScratchFile() {
        const char* t = std::getenv("TMPDIR");
        std::string name = std::string(t && *t ? t : "/tmp") + "/pgp-listing-XXXXXX";
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) throw Failure{"cannot make a temporary file for the listing: " + name};
        unlink(name.c_str());
    }
    ~ScratchFile() { close(fd_); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    void Write(const char* d, size_t n) {
        while (ok_ && n > 0) {
            ssize_t w = write(fd_, d, n);
            ok_ = w > 0;
            d += w > 0 ? w : 0;
            n -= w > 0 ? static_cast<size_t>(w) : n;
        }
    }
    // Feeds everything written to `fn` from the start, in pieces.
    void ReadBack(const std::function<void(const char*, size_t)>& fn) {
        if (!ok_) throw Failure{"cannot write the listing to a temporary file (the disk may be full)"};
        std::string buf(1 << 16, '\0');
        for (off_t at = 0;;) {
            ssize_t n = pread(fd_, buf.data(), buf.size(), at);
            if (n < 0) throw Failure{"cannot read the listing back from its temporary file"};
            if (n == 0) return;
            fn(buf.data(), static_cast<size_t>(n));
            at += n;
        }
    }

  private:
    int fd_ = -1;
    bool ok_ = true;
};

// What the first pass over the listing gives: every key's entry in the compact table, the keys chosen,
// their report lines, the first date at which the listing may change.
struct FirstPass {
    ListedKeys listed;
    size_t chosen = 0;
    std::vector<std::string> noEncrypt, weak;
    int64_t nextChange = 0;
    void Take(const Key& k, const std::string& pattern) {
        listed.Add(k);
        if (k.nextChange != 0 && (nextChange == 0 || k.nextChange < nextChange)) nextChange = k.nextChange;
        if (!KeyMatches(k, pattern)) return;
        ++chosen;
        for (auto& line : NoEncryptReportLines({&k})) noEncrypt.push_back(std::move(line));
        for (auto& line : WeakReportLines({&k})) weak.push_back(std::move(line));
    }
};

// The keys of the scratch file in batches, in order: one thread reads it and cuts it where a key
// begins, a few parse the pieces, while the batch before is checked and written. At most kParsers + 1
// pieces are on the way.
class BatchReader {
  public:
    BatchReader(ScratchFile& scratch, int64_t now, size_t pieceBytes) : now_(now), bytes_(pieceBytes) {
        for (size_t i = 0; i < kParsers; ++i) threads_.emplace_back([this] { Parse(); });
        threads_.emplace_back([this, &scratch] { Read(scratch); });
    }
    ~BatchReader() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
    }
    BatchReader(const BatchReader&) = delete;
    BatchReader& operator=(const BatchReader&) = delete;
    void SetPieceBytes(size_t n) { bytes_ = n; }
    // The next batch; false at the end. Rethrows what went wrong in reading.
    bool Next(std::vector<Key>& batch) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock,
                      [this] { return parsed_.count(next_) || (readDone_ && next_ == pieces_) || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        if (!parsed_.count(next_)) return false;
        batch = std::move(parsed_[next_]);
        parsed_.erase(next_++);
        changed_.notify_all();
        return true;
    }

  private:
    static constexpr size_t kParsers = 3;
    void Read(ScratchFile& scratch) {
        try {
            std::string pending;
            scratch.ReadBack([&](const char* d, size_t n) {
                pending.append(d, n);
                if (pending.size() < bytes_) return;
                size_t cut = 0;
                for (const char* start : {"\npub:", "\nsec:"})
                    if (size_t at = pending.rfind(start); at != std::string::npos)
                        cut = std::max(cut, at + 1);
                if (cut == 0) return;
                Hand(pending.substr(0, cut));
                pending.erase(0, cut);
            });
            Hand(std::move(pending));
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        std::lock_guard lock(mutex_);
        readDone_ = true;
        changed_.notify_all();
    }
    void Hand(std::string text) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pieces_ - next_ <= kParsers || stop_; });
        if (stop_) throw Failure{"stopped"};
        toParse_.emplace_back(pieces_++, std::move(text));
        changed_.notify_all();
    }
    void Parse() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !toParse_.empty() || readDone_ || stop_; });
            if (toParse_.empty()) return;
            auto [seq, text] = std::move(toParse_.front());
            toParse_.pop_front();
            lock.unlock();
            std::vector<Key> keys = ParseColons(text, now_);
            std::string().swap(text);
            lock.lock();
            parsed_[seq] = std::move(keys);
            changed_.notify_all();
        }
    }
    const int64_t now_;
    std::atomic<size_t> bytes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<size_t, std::string>> toParse_;
    std::map<size_t, std::vector<Key>> parsed_;
    size_t pieces_ = 0, next_ = 0;  // pieces handed to the parsers; the next one to give out
    bool readDone_ = false, stop_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;  // last: started when everything else is there
};

// The second pass: the listing read again key by key, each batch checked, written, dropped.
void WriteKeyByKey(const ListingRequest& request, ScratchFile& scratch, const FirstPass& first,
                   std::optional<RingChecks>& checks, int64_t now, std::ostream& os) {
    const ListingOptions options{request.signatures, request.checked};
    if (checks) checks->Listed(first.listed);
    ListingWriter writer(os, options,
                         [&first](const std::string& keyId, std::optional<std::string_view>& uid) {
                             return first.listed.FindSigner(keyId, uid);
                         });
    BatchReader reader(scratch, now, checks && checks->CachedResults() == 0 ? kCheckedPiece : kCachedPiece);
    for (std::vector<Key> batch; reader.Next(batch);) {
        std::vector<bool> wanted(batch.size());
        for (size_t i = 0; i < batch.size(); ++i) wanted[i] = KeyMatches(batch[i], request.pattern);
        if (checks)
            reader.SetPieceBytes(checks->Check(batch, wanted) * 8 > batch.size() ? kCheckedPiece
                                                                                 : kCachedPiece);
        for (size_t i = 0; i < batch.size(); ++i)
            if (wanted[i]) writer.Write(batch[i]);
    }
    if (checks) checks->Finish();
}

// The public ring listed key by key: gpg's listing goes into a scratch file while the compact table of
// its keys and the reports are made, then it is read again key by key. False (nothing written) when
// the ring can only be listed whole.
bool WriteStreamedListing(Session& s, const ListingRequest& request, const ListingInputs* kept,
                          size_t& listed) {
    const size_t saidBefore = LinesSaid();
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The tables grow while the listing comes: blocks of 128 KiB and more are mapped and given back
    // whole when they move (glibc would otherwise raise that limit and keep every old block touched).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ScratchFile scratch;
    FirstPass first;
    std::optional<RingChecks> checks;
    if (request.checked) checks.emplace(s, request.ring);
    ColonStream keys(now, [&](Key& k) {
        first.Take(k, request.pattern);
        if (checks) checks->Early(k, KeyMatches(k, request.pattern));
    });
    if (!s.StreamRing(request.ring, [&](const char* d, size_t n) {
            scratch.Write(d, n);
            keys.Feed(d, n);
        }))
        return false;
    keys.Finish();
    first.listed.Seal();
    KeptListingHead head;
    head.keysListed = listed = first.chosen;
    head.reports = std::move(first.noEncrypt);
    for (auto& line : first.weak) head.reports.push_back(std::move(line));
    ReportLines(head.reports);
    std::cout << "Key ring: '" << Printable(request.ring) << "'\n";
    if (!kept) {
        WriteKeyByKey(request, scratch, first, checks, now, std::cout);
        return true;
    }
    ListingKeeper keeper(KeptListingFor(request.ring), std::cout);
    WriteKeyByKey(request, scratch, first, checks, now, keeper.stream());
    keeper.stream().flush();
    // Kept only when nothing was said on the way and it is the listing of what it was made from: under
    // the inputs as they are now when the listing only brought the check cache or gpg's trust database
    // up to date.
    const auto walk = [&first](const std::function<bool(std::string_view, bool)>& fn) {
        return first.listed.EveryKey([&fn](std::string_view fingerprint, const ListedState& state) {
            return fn(fingerprint, state.disabled);
        });
    };
    if (LinesSaid() != saidBefore) return true;
    if (const auto key = kept->KeyAfterListing(walk))
        keeper.Keep(*key, static_cast<int64_t>(std::time(nullptr)), first.nextChange, head);
    return true;
}

// The ring listed as the command asks; `kept` is given when the listing may be kept for next time.
// The number of keys listed.
size_t WriteFreshListing(Session& s, const ListingRequest& request, const ListingInputs* kept) {
    size_t streamed = 0;
    if (!request.secret && WriteStreamedListing(s, request, kept, streamed)) return streamed;
    const size_t saidBefore = LinesSaid();
    std::vector<Key> keys = s.ListRing(request.ring, request.secret);
    std::vector<const Key*> wanted;
    for (const auto& k : keys)
        if (KeyMatches(k, request.pattern)) wanted.push_back(&k);
    if (request.checked)
        CheckSignatures(s, request.ring, keys, CheckV3Signatures(s, request.ring, keys, wanted));
    std::vector<const Key*> chosen;
    for (const auto& k : keys)
        if (KeyMatches(k, request.pattern)) chosen.push_back(&k);
    KeptListingHead head;
    head.keysListed = chosen.size();
    if (!request.secret) {
        head.reports = NoEncryptReportLines(chosen);
        for (auto& line : WeakReportLines(chosen)) head.reports.push_back(std::move(line));
    }
    ReportLines(head.reports);
    std::cout << "Key ring: '" << Printable(request.ring) << "'\n";
    const ListingOptions options{request.signatures, request.checked};
    // PGP 2.x keys are listed through gpg1, which the kept listing does not account for.
    bool keep = kept && std::none_of(keys.begin(), keys.end(), [](const Key& k) { return k.version < 4; });
    if (!keep) {
        WriteListing(std::cout, chosen, keys, options);
        return chosen.size();
    }
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    ListingKeeper keeper(KeptListingFor(request.ring), std::cout);
    WriteListing(keeper.stream(), chosen, keys, options);
    keeper.stream().flush();
    // Kept only when nothing was said on the way and it is the listing of what it was made from.
    if (LinesSaid() != saidBefore) return chosen.size();
    if (const auto key = kept->KeyAfterListing(keys)) keeper.Keep(*key, now, NextChange(keys), head);
    return chosen.size();
}

}  // namespace

int ListKeys(Session& s) {
    const Args& a = s.args();
    ListingRequest request;
    if (a.command == Command::kCheckAll) {
        request.ring = s.env().pubRing();
        request.pattern = a.operands.empty() ? "" : a.operands[0];
        if (a.operands.size() > 1) request.ring = a.operands[1];
    } else {
        ExpectOperands(s, 0, 2, "-kvvc USERID RING");
        request.pattern = a.operands.empty() ? "" : a.operands[0];
        request.ring = a.operands.size() > 1 ? a.operands[1] : s.env().pubRing();
    }
    request.secret = IsSecretRingName(request.ring);
    request.signatures = !request.secret;
    request.checked = (a.check || a.command == Command::kCheckAll) && !request.secret;
    size_t listed = 0;
    if (a.command == Command::kCheckAll) {
        listed = WriteFreshListing(s, request, nullptr);
    } else {
        // An unchanged ring is listed as it was last time, without gpg.
        ListingInputs inputs(s, request);
        auto kept = KeptListingFile::Open(KeptListingFor(request.ring), inputs.Key(),
                                          static_cast<int64_t>(std::time(nullptr)));
        if (kept && CheckRingFile(request.ring, false).empty()) {
            ReportLines(kept->head().reports);
            std::cout << "Key ring: '" << Printable(request.ring) << "'\n";
            if (!kept->WriteText(std::cout)) throw Failure{"cannot read the kept listing of " + request.ring};
            listed = kept->head().keysListed;
        } else {
            listed = WriteFreshListing(s, request, &inputs);
        }
    }
    std::cout.flush();
    std::cerr << listed << " matching key" << (listed == 1 ? "" : "s") << " found.\n";
    if (a.command == Command::kCheckAll) {
        RunResult r = s.Gpg({request.ring}, {"--check-trustdb"});
        if (r.exitCode != 0 && !r.LastMessage().empty()) Say("pgp: trust check: " + r.LastMessage());
    }
    const std::string& pattern = request.pattern;
    if (!pattern.empty() && pattern.find_first_not_of(" \t") != std::string::npos && listed == 0) return 1;
    return 0;
}

}  // namespace vurd::pgp
