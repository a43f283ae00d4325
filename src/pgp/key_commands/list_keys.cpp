// The key listing commands: the ring listed through gpg (with the check results for "c"), or the
// listing kept from last time when nothing it was made from has changed.
#include "pgp/key_commands/list_keys.h"

#include <algorithm>
#include <ctime>
#include <iostream>

#include "pgp/checks/signature_checks.h"
#include "pgp/checks/v3_checks.h"
#include "pgp/listing/kept_listing.h"
#include "pgp/listing/listing.h"
#include "pgp/report/report.h"

namespace vurd::pgp {

namespace {

// The ring listed as the command asks; `kept` is given when the listing may be kept for next time.
// The number of keys listed.
size_t WriteFreshListing(Session& s, const ListingRequest& request, const ListingInputs* kept) {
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
