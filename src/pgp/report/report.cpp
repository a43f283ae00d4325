/*
 * Builds one-line reports about signatures, keys and output files, and writes them to a descriptor
 * that the starting process passed in. OpenReportChannel sets the two process-wide values that
 * later calls consult: the descriptor, without which the writers return at once, and the job
 * folder used by InJobFolder. Text goes through ReportLine, which makes it printable, and then
 * WriteReport. NoEncryptReportLines and WeakReportLines just build strings, so a caller can keep
 * them for ReportLines. ReportWrote also fills a set that WroteFile reads, channel or not. The
 * other functions turn gpg's output or a parsed key into the words used in reports.
 */
#include "pgp/report/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "pgp/base/text.h"
#include "pgp/base/visible.h"
#include "pgp/engines/process.h"

namespace vurd::pgp {

namespace {

// Negative means no channel. Report and ReportLines test this before they call WriteReport, which
// uses the value unchecked.
int g_reportFd = -1;
std::set<std::string> g_written;  // absolute names of the files pgp wrote in this run
std::string g_jobFolder;          // the folder of the channel's file, resolved

// Works on the text of the name: in /tmp, "out/../a.txt" becomes "/tmp/a.txt", whether or not the
// file exists, and symbolic links stay unresolved. ReportWrote and WroteFile both go through here,
// since the set matches exact strings.
std::string AbsoluteName(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

}  // namespace

void OpenReportChannel() {
    const char* value = std::getenv("VURD_REPORT_FD");
    if (!value) return;
    // Copied first, because unsetenv may invalidate the pointer that getenv returned.
    std::string text = value;
    unsetenv("VURD_REPORT_FD");  // no program that pgp starts sees it
    // Nine digits at most keep the number within an int: 999999999 still fits, so atoi cannot
    // overflow.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return;
    int fd = std::atoi(text.c_str());
    if (fd <= 2) return;  // standard input, output and error are never the channel
    int flags = fcntl(fd, F_GETFL);
    int fdFlags = fcntl(fd, F_GETFD);
    if (flags < 0 || fdFlags < 0) return;  // not open: no reports
    fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC);
    // The mask leaves out status bits such as O_APPEND; write-only and read-write descriptors both
    // pass.
    if ((flags & O_ACCMODE) == O_RDONLY) return;
    g_reportFd = fd;
    char link[4096];
    // readlink adds no terminating zero, so the string below is built from the length n. A pipe
    // reads as something like "pipe:[123]", which has no leading slash, and then the job folder
    // stays unset.
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (n > 0 && link[0] == '/')
        SetJobFolder(std::filesystem::path(std::string(link, n)).parent_path().string());
}

// Resolves symbolic links so that InJobFolder can compare plain strings. On an error the folder
// becomes empty, which matches no path.
void SetJobFolder(const std::string& dir) {
    std::error_code ec;
    g_jobFolder = dir.empty() ? "" : std::filesystem::weakly_canonical(dir, ec).string();
    if (ec) g_jobFolder.clear();
}

// Resolves the parent folder alone, so the file need not exist, and a link counts by where it
// lies, not by its target. The match is exact: with /tmp/j as the folder, /tmp/j/a is inside but
// /tmp/j/sub/a is not.
bool InJobFolder(const std::string& path) {
    if (g_jobFolder.empty()) return false;
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::absolute(path, ec).parent_path();
    if (ec) return false;
    std::filesystem::path dir = std::filesystem::weakly_canonical(parent, ec);
    return !ec && dir.string() == g_jobFolder;
}

void SetReportDescriptor(int fd) {
    g_reportFd = fd;
    // Names recorded under the previous descriptor are forgotten, so WroteFile starts again from
    // an empty set.
    g_written.clear();
}

std::string ReportLine(const std::vector<std::string>& fields) {
    std::string line = "report";
    for (const auto& f : fields) line += " " + Visible(f, false);
    return line + "\n";
}

namespace {
void WriteReport(const std::string& line) {
    // One write() of the whole line: with O_APPEND it lands as one piece beside the other writers.
    while (write(g_reportFd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}
}  // namespace

void Report(const std::vector<std::string>& fields) {
    if (g_reportFd < 0) return;
    WriteReport(ReportLine(fields));
}

void ReportLines(const std::vector<std::string>& lines) {
    if (g_reportFd < 0) return;
    for (const auto& line : lines) WriteReport(line);
}

// "0123456789ABCDEF" gives "0x89ABCDEF"; an ID of eight digits or fewer is kept whole.
std::string ReportKeyId(const std::string& keyId) {
    return "0x" + (keyId.size() > 8 ? keyId.substr(keyId.size() - 8) : keyId);
}

std::string ReportDate(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    char buf[32];
    // The -1 that StatusTime returns for an unreadable time ends here as the placeholder date, so
    // the report keeps its number of fields.
    if (seconds < 0 || !gmtime_r(&t, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d", &tm)) return "0000-00-00";
    return buf;
}

int64_t StatusTime(const std::string& field) {
    if (field.empty()) return -1;
    // A field of digits alone counts as seconds; the limit of 12 digits keeps atoll from
    // overflowing.
    if (field.find_first_not_of("0123456789") == std::string::npos)
        return field.size() > 12 ? -1 : std::atoll(field.c_str());
    struct tm tm {};
    const char* end = strptime(field.c_str(), "%Y%m%dT%H%M%S", &tm);
    // Text left over after the seconds, such as a "Z", makes the whole field unreadable.
    if (!end || *end) return -1;
    // timegm takes the fields as UTC, where mktime would shift them by the local time zone.
    return static_cast<int64_t>(timegm(&tm));
}

// A ":signature packet:" line sets the key ID, and the first tab-indented line with "created "
// after it supplies the time. For example, "keyid 0123456789ABCDEF" followed by "created
// 1700000000," gives that ID with 1700000000.
std::vector<std::pair<std::string, int64_t>> SignaturePacketTimes(const std::string& text) {
    std::vector<std::pair<std::string, int64_t>> out;
    std::string keyId;  // of the signature packet being read
    for (std::string_view view : Lines(text)) {
        std::string line(view);
        if (line.rfind(":signature packet:", 0) == 0) {
            size_t at = line.find("keyid ");
            keyId = at == std::string::npos ? "" : line.substr(at + 6, 16);
            continue;
        }
        // Another packet begins, so a creation time in it must not be credited to the last signer.
        if (!line.empty() && line[0] == ':') keyId.clear();
        size_t at = line.find("created ");
        if (keyId.empty() || line.empty() || line[0] != '\t' || at == std::string::npos) continue;
        size_t digits = line.find_first_not_of("0123456789", at + 8);
        std::string n =
            line.substr(at + 8, digits == std::string::npos ? std::string::npos : digits - at - 8);
        bool seen = false;
        for (const auto& e : out) seen = seen || e.first == keyId;
        if (!n.empty() && n.size() <= 12 && !seen) out.emplace_back(keyId, std::atoll(n.c_str()));
        // One time per packet: later lines of the same packet can also contain "created ", and
        // without a key ID they are skipped.
        keyId.clear();
    }
    return out;
}

// For kNoKey the user ID is ignored and the line is one field shorter, as in "report signature
// nokey 0x89ABCDEF 2023-11-14".
void ReportSignature(Verdict v, const std::string& keyId, int64_t made, const std::string& userId) {
    const char* word = v == Verdict::kGood ? "good" : v == Verdict::kBad ? "bad" : "nokey";
    if (v == Verdict::kNoKey)
        Report({"signature", word, ReportKeyId(keyId), ReportDate(made)});
    else
        Report({"signature", word, ReportKeyId(keyId), ReportDate(made), userId});
}

std::string TrustLineValidity(const std::string& word) {
    if (word == "TRUST_UNDEFINED" || word == "TRUST_NEVER") return "none";
    if (word == "TRUST_MARGINAL") return "marginal";
    if (word == "TRUST_FULLY") return "full";
    if (word == "TRUST_ULTIMATE") return "ultimate";
    return "";
}

std::optional<SignerFacts> SignerFromColons(const std::string& colons) {
    std::optional<SignerFacts> facts;
    for (std::string_view line : Lines(colons)) {
        std::vector<std::string> f;
        SplitColons(line, f);
        if (f[0] == "pub" && facts) break;  // the next key
        if (f[0] == "pub" && f.size() > 1) {
            const std::string& v = f[1];
            // Any other letter, such as "-", "n" or "e", becomes "none".
            facts = SignerFacts{v == "u"   ? "ultimate"
                                : v == "f" ? "full"
                                : v == "m" ? "marginal"
                                           : "none",
                                ""};
        } else if (f[0] == "fpr" && facts && facts->fingerprint.empty() && f.size() > 9) {
            // The tenth field holds the fingerprint. Subkeys have "fpr" lines of their own further
            // down, and the test for an empty value keeps them from replacing the primary one.
            facts->fingerprint = f[9];
        }
    }
    if (facts && facts->fingerprint.empty()) return std::nullopt;
    return facts;
}

void ReportWrote(const std::string& path) {
    std::string name = AbsoluteName(path);
    // Recorded even without a channel, because RunCommand asks WroteFile before it tells the user
    // that an old output was kept.
    g_written.insert(name);
    Report({"wrote", name});
}

bool WroteFile(const std::string& path) {
    return g_written.count(AbsoluteName(path)) > 0;
}

void ReportKept(const std::string& path) {
    Report({"kept", AbsoluteName(path)});
}

std::vector<std::string> NoEncryptReportLines(const std::vector<const Key*>& keys) {
    std::vector<std::string> lines;
    for (const Key* k : keys)
        if (std::string why = NoEncryptReason(*k); !why.empty())
            lines.push_back(ReportLine({"noencrypt", ReportKeyId(k->keyId), why}));
    return lines;
}

namespace {
// The digests of self-signatures from weakest to strongest: a key is as weak as its best one.
int DigestRank(int hashAlgo) {
    switch (hashAlgo) {
        case 1:  // MD5
            return 1;
        case 2:  // SHA-1
            return 2;
        default:  // RIPEMD-160, the SHA-2 family, ...; 0 when the listing does not say
            return hashAlgo == 0 ? 0 : 3;
    }
}
}  // namespace

std::vector<std::string> Weaknesses(const Key& k) {
    std::vector<std::string> words;
    // OpenPGP numbers 1 to 3 for RSA and 17 for DSA. Other algorithms skip the size test, since an
    // elliptic curve key of 256 bits would fall under the limit.
    const bool rsa = k.algo >= 1 && k.algo <= 3, dsa = k.algo == 17;
    if ((rsa || dsa) && k.bits > 0 && k.bits < 2048)
        words.push_back((rsa ? "rsa=" : "dsa=") + std::to_string(k.bits));
    if (k.version == 2 || k.version == 3) words.push_back("v3");
    int best = 0;
    // Counts the key's own signatures of classes 10 to 1F, which leaves out revocations such as 20
    // and 30. One SHA-256 signature lifts the best rank to 3, and then no digest word is added
    // even if others use MD5.
    for (const auto& sig : k.sigs)
        if (sig.signerKeyId == k.keyId && sig.sigClass.size() >= 2 && sig.sigClass[0] == '1')
            best = std::max(best, DigestRank(sig.hashAlgo));
    if (best == 1) words.push_back("selfsig=md5");
    if (best == 2) words.push_back("selfsig=sha1");
    if (k.expired) words.push_back("expired");
    return words;
}

std::vector<std::string> WeakReportLines(const std::vector<const Key*>& keys) {
    std::vector<std::string> lines;
    for (const Key* k : keys) {
        std::vector<std::string> words = Weaknesses(*k);
        if (words.empty()) continue;
        std::string joined;
        // Commas without blanks keep the words in one field: "report weak 0x89ABCDEF rsa=1024,v3".
        for (const auto& w : words) joined += (joined.empty() ? "" : ",") + w;
        lines.push_back(ReportLine({"weak", ReportKeyId(k->keyId), joined}));
    }
    return lines;
}

bool Reporting() {
    return g_reportFd >= 0;
}

void ReportNoEncrypt(const std::vector<const Key*>& keys) {
    if (g_reportFd >= 0) ReportLines(NoEncryptReportLines(keys));
}

void ReportAddedKeys(const RunResult& r, const std::vector<Key>& ring) {
    std::vector<std::string> done;
    for (const auto& line : r.status) {
        if (line.rfind("IMPORT_OK ", 0) != 0) continue;
        size_t sp = line.find(' ', 10);
        // The number after the ten characters of "IMPORT_OK " is the reason; 0 means that the key
        // did not change.
        if (sp == std::string::npos || std::atoi(line.c_str() + 10) == 0) continue;
        std::string fpr = line.substr(sp + 1);
        // gpg can name the same key in several lines; it is reported once.
        if (std::find(done.begin(), done.end(), fpr) != done.end()) continue;
        done.push_back(fpr);
        for (const Key& k : ring)
            if (k.fingerprint == fpr)
                Report({"keyadded", ReportKeyId(k.keyId), k.userIds.empty() ? "" : k.userIds[0]});
    }
}

std::string NoEncryptReason(const Key& k) {
    // The state of the whole key decides before any subkey is looked at, and a key both revoked
    // and expired counts as revoked.
    if (k.revoked) return "revoked";
    if (k.expired) return "expired";
    if (k.disabled) return "disabled";
    // Upper case letters are what the key as a whole can still do; a listing without them says nothing.
    if (k.capabilities.empty() || k.capabilities.find('E') != std::string::npos) return "";
    bool revokedSub = false, expiredSub = false;
    for (const auto& sub : k.subkeys) {
        if (sub.capabilities.find('e') == std::string::npos) continue;
        revokedSub = revokedSub || sub.revoked;
        expiredSub = expiredSub || sub.expired;
    }
    // With one expired and one revoked encryption subkey, the answer is "expired".
    if (expiredSub) return "expired";
    if (revokedSub) return "revoked";
    return "no-encryption-key";
}

std::string NoEncryptWords(const Key& k) {
    std::string reason = NoEncryptReason(k);
    // One flag serves both reasons, because NoEncryptReason returns on the key's own state before
    // it reaches the subkeys.
    bool own = k.revoked || k.expired;  // the key itself, not only its encryption subkey
    if (reason == "revoked") return own ? "it is revoked" : "its encryption subkey is revoked";
    if (reason == "expired") return own ? "it has expired" : "its encryption subkey has expired";
    if (reason == "disabled") return "it is disabled";
    if (reason.empty()) return "";
    return "it has no key for encryption (it can only sign)";
}

}  // namespace vurd::pgp
