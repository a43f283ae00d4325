/*
 * Sets up the PGP directory on a first start and, if the user agrees, fills its rings from an
 * existing GnuPG home. The offer is made once: it creates the directory and the link to pgp, then
 * may copy keys over by running gpg in two jobs, the first listing the secret keys and the second
 * exporting and importing. After a successful copy the home is stored and put into GNUPGHOME, so
 * that later gpg runs find the secret keys there.
 */
#include "operations/first_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "core/text.h"
#include "operations/app_context.h"
#include "operations/job_steps.h"

namespace vurd {
namespace {

namespace fs = std::filesystem;

// A ring's trust database lies beside it: /x/pubring.pgp has /x/pubring.trust.
std::string TrustDbOf(const std::string& ring) {
    const std::size_t slash = ring.rfind('/');
    const std::size_t dot = ring.rfind('.');
    // A dot counts as the start of an extension only inside the file name and not as its first
    // character: /a.b/ring gives /a.b/ring.trust, and /x/.ring gives /x/.ring.trust.
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExt ? ring.substr(0, dot) : ring) + ".trust";
}

// gpg reading the GnuPG home: no trust database check, no random seed written back.
std::string ReadingGpg(const std::string& home) {
    return "gpg --homedir " + home + " --batch --no-auto-check-trustdb --no-random-seed-file";
}
// gpg writing into one of our rings, with the PGP directory as its home.
std::string WritingGpg(const std::string& pgpDir, const std::string& trustDb) {
    return "gpg --homedir " + pgpDir + " --batch --quiet --no-auto-check-trustdb --trustdb-name " + trustDb;
}

}  // namespace

// GNUPGHOME wins over the .gnupg directory below HOME. The trailing separator is dropped so that
// the result can be compared with the PGP directory as text.
std::string UsersGnupgHome(const EnvLookup& env) {
    std::string home = env("GNUPGHOME");
    if (home.empty()) home = env("HOME") + "/.gnupg";
    return DropOneTrailingSeparator(home);
}

// Looks into the files directly, without running gpg. A keybox with no key block in it does not
// settle the answer; the older pubring.gpg is still tried.
bool GnupgHomeHoldsKeys(const std::string& home) {
    std::error_code ec;
    const std::string kbx = home + "/pubring.kbx";
    if (fs::is_regular_file(kbx, ec)) {
        // A keybox is a row of blobs: a 4-byte big-endian length (the whole blob), then its type;
        // type 2 is an OpenPGP key block, 1 the header, 0 a deleted one. Only the heads are read.
        const std::uintmax_t size = fs::file_size(kbx, ec);
        std::ifstream in(kbx, std::ios::binary);
        std::uintmax_t at = 0;
        unsigned char head[5];
        while (!ec && at + 5 <= size && in.seekg(static_cast<std::streamoff>(at)) &&
               in.read(reinterpret_cast<char*>(head), 5)) {
            // The bytes 00 00 01 2C, for example, give a length of 300, and the next blob starts
            // 300 bytes further on.
            const std::uintmax_t length = (std::uintmax_t{head[0]} << 24) | (std::uintmax_t{head[1]} << 16) |
                                          (std::uintmax_t{head[2]} << 8) | std::uintmax_t{head[3]};
            // A length below 5 cannot cover the head just read, and 0 would keep the loop on the
            // same blob forever. The loop condition has made sure that at is below size, so size -
            // at cannot wrap around.
            if (length < 5 || length > size - at) break;
            if (head[4] == 2) return true;
            at += length;
        }
    }
    const std::string legacy = home + "/pubring.gpg";
    // file_size returns the largest possible value on an error, which would pass the test for > 0;
    // hence the check of ec at the end.
    return fs::is_regular_file(legacy, ec) && fs::file_size(legacy, ec) > 0 && !ec;
}

// Collects the fingerprints of the primary secret keys from gpg's colon listing, in listing order
// and each one once. A "sec" line arms the flag and the first "fpr" line after it uses it up, so
// the fingerprints that follow "ssb" lines are passed over.
std::vector<std::string> OwnKeyFingerprints(const std::string& colonListing) {
    std::vector<std::string> fprs;
    std::set<std::string> seen;
    bool afterSec = false;  // the next fpr line is the primary key's
    for (const std::string_view line : TextLines(colonListing)) {
        const std::vector<std::string_view> f = SplitFields(line);
        if (f[0] == "sec") {
            afterSec = true;
        } else if (f[0] == "fpr" && afterSec) {
            afterSec = false;
            // The fingerprint is the tenth field. Only hex text is accepted, as the strings go
            // unquoted onto a gpg line in FillRingsFromGnupgHome.
            if (f.size() > 9 && IsHex(f[9]) && seen.emplace(f[9]).second) fprs.emplace_back(f[9]);
        } else if (f[0] == "ssb" || f[0] == "pub" || f[0] == "sub") {
            afterSec = false;
        }
    }
    return fprs;
}

// Needs two jobs, because the fingerprints read from the first one's listing become part of the
// second one's lines. Returns false at the first step that fails, and the home is then not stored.
bool FillRingsFromGnupgHome(AppContext& ctx, const std::string& home) {
    const WorkingPaths& p = ctx.paths;
    const std::string listing = p.TempDir + "/vurdgs.tmp", keys = p.TempDir + "/vurdgk.tmp",
                      own = p.TempDir + "/vurdgo.tmp", trust = p.TempDir + "/vurdgt.tmp";
    std::string h, dir, pub, sec, pubTrust, secTrust, l, k, o, t;
    // Quotes all names up front, so a refused one stops the work before any job has run. The
    // quoted forms are for the job's lines; the plain path in listing is still needed to read the
    // file from here.
    if (!QuoteJobNamesOrShowRefusals(ctx, nullptr,
                                     {{home, &h},
                                      {p.PgpDir, &dir},
                                      {p.PubRingPath, &pub},
                                      {p.SecRingPath, &sec},
                                      {TrustDbOf(p.PubRingPath), &pubTrust},
                                      {TrustDbOf(p.SecRingPath), &secTrust},
                                      {listing, &l},
                                      {keys, &k},
                                      {own, &o},
                                      {trust, &t}}))
        return false;
    const std::string reading = ReadingGpg(h);

    if (!OpenJob(ctx)) return false;
    if (!WriteAndRunJob(ctx,
                        {"echo Reading the keys of your GnuPG home...",
                         reading + " --with-colons --list-secret-keys >" + l},
                        false))
        return false;
    // An unreadable listing counts as empty: there are then no fingerprints, and only the public
    // ring is filled.
    const std::vector<std::string> fprs = OwnKeyFingerprints(ReadWholeFile(listing).value_or(""));

    // The order matters: each export writes the file that the import after it reads. The
    // ownertrust file is used again below for the secret ring's trust database.
    std::vector<std::string> lines = {
        "echo Filling the key rings of the PGP directory from your GnuPG home...",
        reading + " --export >" + k,
        WritingGpg(dir, pubTrust) + " --no-default-keyring --keyring " + pub + " --import " + k,
        reading + " --export-ownertrust >" + t,
        WritingGpg(dir, pubTrust) + " --import-ownertrust " + t,
    };
    // Without names gpg's --export writes every key, so with an empty list these lines must be
    // left out, or the whole public ring would land on the secret one.
    if (!fprs.empty()) {
        std::string exportOwn = reading + " --export";
        for (const std::string& f : fprs) exportOwn += " " + f;
        lines.push_back(exportOwn + " >" + o);
        lines.push_back(WritingGpg(dir, secTrust) + " --no-default-keyring --keyring " + sec + " --import " +
                        o);
        lines.push_back(WritingGpg(dir, secTrust) + " --import-ownertrust " + t);
    }
    if (!OpenJob(ctx)) return false;
    if (!WriteAndRunJob(ctx, lines, false)) return false;
    std::string ignored;
    ctx.settings.write(kGnupgHomeKey, home, &ignored);
    UseStoredGnupgHome(ctx);
    return true;
}

void UseStoredGnupgHome(AppContext& ctx) {
    // A GNUPGHOME set by the user takes precedence over the stored home.
    if (!ctx.host.env("GNUPGHOME").empty()) return;
    const std::string home = ctx.settings.read(kGnupgHomeKey);
    if (!home.empty()) ctx.host.setEnv("GNUPGHOME", home);
}

bool PgpDirectoryOfferDue(const AppContext& ctx) {
    std::error_code ec;
    const std::string& dir = ctx.paths.PgpDir;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // existing directory and no offer is made.
    if (dir.empty() || fs::exists(fs::symlink_status(dir, ec))) return false;
    return ctx.settings.read(kPgpDirOfferedKey).empty();
}

void OfferPgpDirectory(AppContext& ctx, const std::string& pgpProgram) {
    std::error_code ec;
    const std::string& dir = ctx.paths.PgpDir;
    if (!PgpDirectoryOfferDue(ctx)) return;
    std::string ignored;
    ctx.settings.write(kPgpDirOfferedKey, "yes", &ignored);  // asked once, whatever the answer
    if (!ctx.host.askYesNo("There is no PGP directory " + dir +
                               " yet.\n\nCreate it now, with a link to Vurd's pgp program " + pgpProgram +
                               "?",
                           "Vurd"))
        return;
    fs::create_directories(dir, ec);
    // The directory serves as gpg's home, so it is open to its owner alone. Each step runs only if
    // ec is still clear, which keeps the first error for the message below.
    if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!ec) fs::create_symlink(pgpProgram, dir + "/pgp", ec);
    if (ec) {
        ctx.message("Cannot create the PGP directory " + dir + ": " + ec.message(), kMsgIconExclamation,
                    "Error");
        return;
    }
    const std::string home = UsersGnupgHome([&ctx](const std::string& n) { return ctx.host.env(n); });
    // A home that is the PGP directory itself is left out, as its keys would be imported into the
    // place they come from.
    if (home != DropOneTrailingSeparator(dir) && GnupgHomeHoldsKeys(home) &&
        ctx.host.askYesNo("Your GnuPG home " + home + " holds keys.\n\nFill the key rings of " + dir +
                              " from them? Your own keys go on the secret ring, every key on the public "
                              "ring. Nothing in " +
                              home + " is changed; Vurd's jobs use its secret keys.",
                          "Vurd"))
        FillRingsFromGnupgHome(ctx, home);
    // Empty rings where none were filled: the first listing then shows empty lists instead of
    // failing on rings that do not exist.
    for (const char* ring : {"/pubring.pgp", "/secring.pgp"}) {
        const std::string path = DropOneTrailingSeparator(dir) + ring;
        if (fs::exists(fs::symlink_status(path, ec))) continue;
        // O_EXCL makes the open fail if the ring has appeared since the check, so existing keys
        // are not touched. The file is created empty, for its owner only, and closed at once; a
        // failed open is passed over.
        if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            fd >= 0)
            ::close(fd);
    }
}

}  // namespace vurd
