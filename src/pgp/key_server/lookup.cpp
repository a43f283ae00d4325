#include "pgp/key_server/lookup.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "pgp/base/cleanup.h"
#include "pgp/base/files.h"
#include "pgp/base/text.h"
#include "pgp/base/visible.h"
#include "pgp/engines/ring_keys.h"
#include "pgp/key_commands/key_commands.h"
#include "pgp/listing/listing.h"
#include "pgp/packets/packet.h"
#include "pgp/report/report.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

namespace {

constexpr size_t kShownDirmngrLines = 40;

bool AllDigits(const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(),
                                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}
bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// "0x" + the last eight hex digits, as the key is named to the user here.
std::string KeyIdOf(const std::string& fprOrId) {
    return "0x" + (fprOrId.size() > 8 ? fprOrId.substr(fprOrId.size() - 8) : fprOrId);
}
std::string Day(int64_t t) {
    if (t <= 0) return "never";
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y/%m/%d", &tm);
    return buf;
}
std::string Address(const std::string& uid) {
    size_t open = uid.rfind('<');
    size_t close = uid.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        return Lower(uid.substr(open + 1, close - open - 1));
    return Lower(uid);
}

// The seconds a key server may stay silent: +keytimeout=SECONDS, else config.txt's keytimeout line,
// else kDefaultKeyTimeout.
int KeyTimeoutOf(const Session& s) {
    auto it = s.args().settings.find("keytimeout");
    std::string v = it != s.args().settings.end() ? it->second : std::string();
    if (v.empty() || v == "on") return s.config().keyTimeout > 0 ? s.config().keyTimeout : kDefaultKeyTimeout;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (!AllDigits(v) || n < 1 || n > 3600)
        throw Failure{"+keytimeout needs a number of seconds from 1 to 3600, not: " + v};
    return static_cast<int>(n);
}

// The process ID a daemon of the home gives for "GETINFO pid" (starting it when it does not run yet);
// 0 when it gives none.
pid_t DaemonPid(const std::string& dir, bool dirmngr) {
    RunRequest req;
    req.argv = {"gpg-connect-agent", "--homedir", dir};
    if (dirmngr) req.argv.push_back("--dirmngr");
    req.argv.insert(req.argv.end(), {"GETINFO pid", "/bye"});
    req.captureStdout = true;
    // dirmngr's log is the only place that says why a fetch failed (connection refused, TLS, an HTTP
    // status): gpg's status line gives only "No data" or "No keyserver available" for all of them, and
    // the log has words, no codes. dirmngr therefore runs untranslated (its lines are shown as they
    // are); gpg, whose lines the user reads, keeps the user's language.
    if (dirmngr) req.environment = {"LANGUAGE", "LC_ALL", "LC_MESSAGES=C"};
    if (const char* all = std::getenv("LC_ALL"); dirmngr && all && *all)
        req.environment.push_back(std::string("LC_CTYPE=") + all);
    const std::string said = Run(req).out;
    for (std::string_view line : Lines(said))
        if (line.rfind("D ", 0) == 0)
            return static_cast<pid_t>(std::atol(std::string(line.substr(2)).c_str()));
    return 0;
}

// Sends a daemon SIGKILL (it may be waiting on a server that never answers); the pid file descriptor
// taken before the signal (-1 when there is none) tells when it is gone.
int KillDaemon(pid_t pid) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    kill(pid, SIGKILL);
    return fd;
}
// Waits until the process of a pid file descriptor has ended, at most a second.
void AwaitEnd(int pidFd) {
    pollfd gone{pidFd, POLLIN, 0};
    while (pidFd >= 0 && poll(&gone, 1, 1000) < 0 && errno == EINTR) {
    }
}

// A GnuPG home of its own for one lookup or refresh, with a dirmngr that talks only to `server`
// and logs into the home. pgp starts its dirmngr and gpg-agent itself and notes them: however pgp
// ends (done, failed, SIGINT, SIGTERM, SIGHUP), they are ended and the home is removed.
class LookupHome {
  public:
    LookupHome(const Session& s, const std::string& server)
        : gpg_(s.env().gpgProgram), server_(server), timeout_(KeyTimeoutOf(s)) {
        const char* t = std::getenv("TMPDIR");
        std::string base = (t && *t && t[0] == '/') ? t : "/tmp";
        std::string pattern = base + "/vurd-lookup-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        {
            HoldSignals hold;
            if (!mkdtemp(buf.data())) throw Failure{"cannot make a temporary GnuPG home in " + base};
            dir_ = buf.data();
            treeSlot_ = RememberTempTree(dir_);
        }
        std::ofstream conf(dir_ + "/dirmngr.conf");
        conf << "keyserver " << server << "\n"
             << "log-file " << dir_ << "/dirmngr.log\n"
             << "verbose\n";
        if (!conf.flush()) throw Failure{"cannot write the dirmngr configuration in " + dir_};
        // Held until both are noted: a stop in between would leave one running. Both start at once.
        HoldSignals hold;
        pid_t agent = 0;
        std::thread startAgent([this, &agent] { agent = DaemonPid(dir_, false); });
        pid_t dirmngr = DaemonPid(dir_, true);
        startAgent.join();
        for (pid_t pid : {dirmngr, agent})
            if (pid > 0) daemons_.push_back({pid, RememberDaemon(pid)});
    }
    ~LookupHome() {
        std::vector<int> ending;
        for (const auto& [pid, slot] : daemons_) {
            ForgetDaemon(slot);
            ending.push_back(KillDaemon(pid));
        }
        if (daemons_.size() < 2) {  // one that gave no process ID: gpgconf ends what runs in the home
            RunRequest kill;
            kill.argv = {"gpgconf", "--homedir", dir_, "--kill", "all"};
            kill.captureStdout = true;
            Run(kill);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
        if (fs::exists(dir_, ec)) {  // a daemon still ending wrote into it: once they are gone, again
            for (int fd : ending) AwaitEnd(fd);
            fs::remove_all(dir_, ec);
        }
        for (int fd : ending)
            if (fd >= 0) close(fd);
        ForgetTempTree(treeSlot_);
    }
    LookupHome(const LookupHome&) = delete;
    LookupHome& operator=(const LookupHome&) = delete;

    const std::string& dir() const { return dir_; }
    int timeout() const { return timeout_; }
    RunResult Gpg(const std::vector<std::string>& extra, RunRequest request = {}) const {
        request.argv = {gpg_, "--homedir", dir_, "--no-greeting", "--no-permission-warning", "--batch",
                        "--status-fd", "{STATUSFD}", "--trust-model", "always",
                        // Certifications by others are what a PGP 2.x user's web of trust is made of.
                        "--keyserver-options", "no-self-sigs-only"};
        request.argv.insert(request.argv.end(), extra.begin(), extra.end());
        // gpg's own listing of what it took is not shown: pgp shows the keys itself.
        if (request.stdoutFile.empty()) request.captureStdout = true;
        return Run(request);
    }
    // gpg asking the key server: stopped when neither gpg nor dirmngr shows progress (a line from gpg,
    // a line in dirmngr's log) for timeout() seconds; the console hears of a long wait.
    RunResult Fetch(const std::vector<std::string>& extra) const {
        RunRequest req;
        // In English: a secret key that the import screener turned away is said only in words (no
        // status line), and pgp names it ("The answer held N secret key(s) ...").
        req.englishMessages = true;
        req.quietLimitSeconds = timeout_;
        auto logSize = std::make_shared<off_t>(0);
        std::string log = dir_ + "/dirmngr.log";
        req.progressed = [log, logSize] {
            struct stat st {};
            bool grew = stat(log.c_str(), &st) == 0 && st.st_size != *logSize;
            if (grew) *logSize = st.st_size;
            return grew;
        };
        req.everySecond = [this](int seconds, int quiet) {
            if (seconds > 0 && seconds % 5 == 0)
                Say("... " + std::to_string(seconds) + " s" +
                    (quiet >= 5 ? ", nothing from the key server for " + std::to_string(quiet) +
                                      " s (pgp gives up after " + std::to_string(timeout_) + ")"
                                : std::string()));
        };
        return Gpg(extra, req);
    }
    std::string Colons() const {
        RunRequest req;
        req.captureStdout = true;
        req.everySecond = [](int seconds, int) {
            if (seconds > 0 && seconds % 5 == 0)
                Say("... reading the keys fetched: " + std::to_string(seconds) + " s");
        };
        return Gpg({"--with-colons", "--fixed-list-mode", "--with-fingerprint", "--with-key-origin",
                    "--list-sigs"},
                   req)
            .out;
    }
    // dirmngr's log so far; each call returns only what was added since the last one.
    std::string NewLog() {
        std::string all = ReadWholeFile(dir_ + "/dirmngr.log");
        std::string fresh = all.size() > logSeen_ ? all.substr(logSeen_) : std::string();
        logSeen_ = all.size();
        return fresh;
    }

  private:
    std::string gpg_, server_, dir_;
    int timeout_;
    size_t logSeen_ = 0;
    int treeSlot_ = -1;
    std::vector<std::pair<pid_t, int>> daemons_;
};

// gpg's own lines about the fetch (WKD, key server, rejected keys), visible, at most `limit`.
std::vector<std::string> GpgFetchLines(const std::string& err, size_t limit, size_t* left) {
    std::vector<std::string> out;
    *left = 0;
    for (const auto& line : Lines(err)) {
        if (Contains(line, "No fingerprint")) continue;  // gpg's word for "several keys came back"
        if (!(Contains(line, "WKD") || Contains(line, "keyserver") || Contains(line, "rejected") ||
              Contains(line, "no valid OpenPGP data")))
            continue;
        if (out.size() < limit)
            out.push_back(Visible(std::string(line), false));
        else
            ++*left;
    }
    return out;
}

void ShowWhatWasSaid(const std::string& log, const std::string& err) {
    std::vector<std::string> d = DirmngrLines(log);
    size_t shown = std::min(d.size(), kShownDirmngrLines);
    for (size_t i = 0; i < shown; ++i) Say(d[i]);
    if (d.size() > shown) Say("(" + std::to_string(d.size() - shown) + " more lines from dirmngr)");
    size_t left = 0;
    for (const auto& line : GpgFetchLines(err, 10, &left)) Say(line);
    if (left) Say("(" + std::to_string(left) + " more such lines from gpg)");
}

size_t SecretKeysRefused(const std::string& err) {
    size_t n = 0;
    for (const auto& line : Lines(err))
        if (line.rfind("gpg: secret key ", 0) == 0 && Contains(line, "rejected")) ++n;
    return n;
}

void ShowKey(const Key& k, const std::string& mail) {
    std::string created = Day(k.created);
    Say("pub  " + std::to_string(k.bits) + "/" + KeyIdOf(k.keyId).substr(2) + " " + created + "  " +
        (k.userIds.empty() ? std::string("(no user ID)") : Printable(k.userIds[0])));
    for (size_t i = 1; i < k.userIds.size(); ++i)
        Say("                             " + Printable(k.userIds[i]));
    Say("          Key fingerprint =  " + FormatFingerprint(k.fingerprint));
    if (k.revoked) Say("                             *** KEY REVOKED ***");
    if (k.expired)
        Say("                             *** KEY EXPIRED *** (" + Day(k.expires) + ")");
    else if (k.expires > 0)
        Say("                             expires " + Day(k.expires));
    if (!mail.empty() && !NamesAddress(k, mail))
        Say("                             *** NO USER ID OF THIS KEY IS " + Printable(mail) + " ***");
}

// True when gpg's listing (--with-key-origin) gives a key the Web Key Directory as its origin: the
// key line's 20th field, origin 4.
bool FromWebKeyDirectory(const std::string& colons) {
    for (const auto& line : Lines(colons)) {
        if (line.rfind("pub:", 0) != 0) continue;
        std::vector<std::string> f;
        SplitColons(line, f);
        if (f.size() > 19 && (f[19] == "4" || f[19].rfind("4 ", 0) == 0)) return true;
    }
    return false;
}

Failure TimeoutFailure(const LookupHome& home, const std::string& server, const std::string& what) {
    FetchProblem p{FetchTrouble::kTimeout, std::to_string(home.timeout()) + " seconds"};
    return Failure{ProblemText(p, server, what), FailureCodeFor(p.trouble)};
}

}  // namespace

void SendKey(const Session& s, const std::string& server, const std::string& keyData,
             const std::string& fingerprint, const std::string& what) {
    if (std::string bad = CheckKeyServer(server); !bad.empty()) throw Failure{bad};
    LookupHome home(s, server);
    RunRequest in;
    in.stdinData = keyData;
    home.Gpg({"--import"}, in);
    RunResult r = home.Fetch({"--send-keys", "--", fingerprint});
    std::string log = home.NewLog();
    ShowWhatWasSaid(log, r.err);
    if (r.timedOut) throw TimeoutFailure(home, server, what);
    if (r.exitCode != 0 || r.Has("FAILURE") || r.Has("ERROR")) {
        FetchProblem p = ProblemOf(log, r.status);
        throw Failure{ProblemText(p, server, what), FailureCodeFor(p.trouble)};
    }
}

namespace {

// The certifications on a key from a key server are bounded: anybody may upload certifications, and
// keys were flooded with hundreds of thousands. Beyond this many, only those by keys already in the
// ring are taken (those are the ones the web of trust can use).
constexpr size_t kServerCertifications = 1000;

// The user-ID signatures of `data` (one exported key) whose issuer is neither the key itself nor a key
// of `keep` (16-digit key IDs) are left out; `dropped` counts them.
std::string KeepCertificationsBy(const std::string& data, const std::set<std::string>& keep,
                                 size_t& dropped) {
    std::string out;
    dropped = 0;
    bool afterUid = false;
    for (size_t pos = 0; pos < data.size();) {
        Packet p;
        if (!NextPacket(data, pos, p)) return data;  // not readable here: gpg judges it as it is
        if (p.tag == 6 || p.tag == 14 || p.tag == 17) afterUid = false;
        if (p.tag == 13) afterUid = true;
        std::string issuer = p.tag == 2 && afterUid ? SigIssuer(data, p) : std::string();
        bool drop = !issuer.empty() && issuer.size() >= 16 && !keep.count(issuer.substr(issuer.size() - 16));
        if (drop)
            ++dropped;
        else
            out.append(data, p.start, p.end - p.start);
        pos = p.end;
    }
    return out;
}

// One key of the home as gpg exports it.
std::string ExportOne(const LookupHome& home, const std::string& fpr) {
    RunRequest req;
    req.captureStdout = true;
    return home.Gpg({"--export", "--", fpr}, req).out;
}

// Writes the keys of the temporary home with these fingerprints into a key file there; a key with more
// than kServerCertifications certifications goes with those by keys of the ring only (`inRing`, which
// holds every key of the ring when there is such a key), and the console says so.
std::string ExportToFile(const LookupHome& home, const std::vector<std::string>& fprs,
                         const std::vector<KeyState>& states, const std::vector<Key>& inRing,
                         const std::string& ring) {
    std::set<std::string> keep;
    for (const auto& k : inRing) keep.insert(k.keyId);
    std::map<std::string, size_t> sigs;
    for (const auto& st : states) sigs[st.fingerprint] = st.signatures;
    std::string data;
    for (const auto& f : fprs) {
        std::string one = ExportOne(home, f);
        if (sigs[f] > kServerCertifications) {
            std::set<std::string> own = keep;
            own.insert(f.substr(f.size() - 16));
            size_t dropped = 0;
            one = KeepCertificationsBy(one, own, dropped);
            if (dropped)
                Say("Key " + KeyIdOf(f) + " carries " + std::to_string(sigs[f]) + " signatures; of the " +
                    "certifications only those by keys in " + ring + " are taken (" +
                    std::to_string(dropped) + " left out: more than " +
                    std::to_string(kServerCertifications) + ").");
        }
        data += one;
    }
    std::string file = home.dir() + "/keys-from-server.pgp";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << data;
    if (data.empty() || !out.flush())
        throw Failure{"cannot take the keys out of the temporary GnuPG home " + home.dir()};
    return file;
}

// Hands the key file to the key-add path, with the same settings (+force=on ...).
int AddThroughKeyAdd(const Session& s, const std::string& file, const std::string& ring) {
    Args a;
    a.command = Command::kKeyAdd;
    a.operands = {file, ring};
    a.settings = s.args().settings;
    Session add(s.env(), s.config(), a);
    return KeyAdd(add);
}

std::string DomainOf(const std::string& mail) {
    size_t at = mail.rfind('@');
    return at == std::string::npos ? std::string() : mail.substr(at + 1);
}

}  // namespace

Query ReadQuery(const std::string& text) {
    Query q;
    std::string t = text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(0, 1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    if (t.empty()) {
        q.why =
            "nothing to look up: give a mail address, a key ID (0x + 8 or 16 hex digits) or a fingerprint";
        return q;
    }
    for (unsigned char c : t)
        if (c < 0x20 || c == 0x7f) {
            q.why = "the text to look up holds a control character";
            return q;
        }
    if (t.find('@') != std::string::npos) {
        std::string mail = Address(t);
        size_t at = mail.find('@');
        bool plain = at != std::string::npos && at > 0 && at + 1 < mail.size() &&
                     mail.find('@', at + 1) == std::string::npos &&
                     mail.find_first_of(" <>\"") == std::string::npos &&
                     mail.find('.', at) != std::string::npos;
        if (!plain) {
            q.why = "not a mail address: " + t;
            return q;
        }
        q.kind = QueryKind::kMail;
        q.value = mail;
        return q;
    }
    std::string hex;
    for (char c : t)
        if (c != ' ') hex += c;
    bool prefixed = hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X');
    if (prefixed) hex = hex.substr(2);
    if (!IsHex(hex)) {
        q.why = "give a mail address, a key ID (0x + 8 or 16 hex digits) or a fingerprint, not: " + t;
        return q;
    }
    hex = Upper(hex);
    if (hex.size() == 40) {
        q.kind = QueryKind::kFingerprint;
        q.value = hex;
    } else if (hex.size() == 8 || hex.size() == 16) {
        q.kind = QueryKind::kKeyId;
        q.value = "0x" + hex;
    } else if (hex.size() == 32) {
        q.why = "a PGP 2.x fingerprint cannot be looked up on a key server (they do not serve such keys)";
    } else if (hex.size() < 8) {
        q.why = "0x" + hex +
                " is too short for a key server: give 8 or 16 hex digits of the key ID, or the fingerprint";
    } else {
        q.why = "0x" + hex + " is neither a key ID (8 or 16 hex digits) nor a fingerprint (40)";
    }
    return q;
}

std::string KeyServerOf(const Session& s) {
    auto it = s.args().settings.find("keyserver");
    if (it != s.args().settings.end() && !it->second.empty() && it->second != "on") return it->second;
    if (!s.config().keyServer.empty()) return s.config().keyServer;
    return kDefaultKeyServer;
}

std::string CheckKeyServer(const std::string& url) {
    size_t colon = url.find("://");
    std::string scheme = colon == std::string::npos ? std::string() : Lower(url.substr(0, colon));
    if (scheme != "hkp" && scheme != "hkps" && scheme != "http" && scheme != "https" && scheme != "ldap" &&
        scheme != "ldaps")
        return "the key server " + url + " is not a hkp://, hkps://, http://, https:// or ldap:// address";
    if (url.size() == colon + 3) return "the key server " + url + " names no host";
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f)
            return "the key server address " + url + " holds a blank or a control character";
    return "";
}

bool NamesAddress(const Key& k, const std::string& mail) {
    std::string want = Lower(mail);
    for (const auto& uid : k.userIds)
        if (Address(uid) == want) return true;
    return false;
}

std::vector<std::string> DirmngrLines(const std::string& log) {
    static const char* const kNoise[] = {"listening on socket",
                                         "error loading certificate '/etc/",
                                         "permanently loaded certificates",
                                         "runtime cached certificates",
                                         "trusted certificates",
                                         "cache dir",
                                         "crls.d",
                                         "handler for fd",
                                         "connection from process",
                                         "socket file has been removed",
                                         "detected interfaces",
                                         "system provided CAs",
                                         "resolve_dns_addr",
                                         "shutting down",
                                         "started\n",
                                         "dirmngr.conf"};
    std::vector<std::string> out;
    for (std::string_view view : Lines(log)) {
        std::string line(view);
        if (line.empty()) continue;
        bool noise = false;
        for (const char* n : kNoise) noise = noise || Contains(line + "\n", n);
        if (noise) continue;
        // "2026-12-25 23:19:20 dirmngr[7094.6] text" -> "dirmngr: text"
        size_t bracket = line.find("dirmngr[");
        size_t close = bracket == std::string::npos ? std::string::npos : line.find("] ", bracket);
        if (close != std::string::npos) line = "dirmngr: " + line.substr(close + 2);
        out.push_back(Visible(line, false));
    }
    return out;
}

namespace {

// gpg-error codes (the low 16 bits of a FAILURE status line's code) and what they mean here.
constexpr int kSystemError = 1 << 15;
FetchTrouble TroubleOfCode(int code) {
    switch (code) {
        case 62:                  // GPG_ERR_TIMEOUT
        case kSystemError | 132:  // ETIMEDOUT
            return FetchTrouble::kTimeout;
        case 36:  // GPG_ERR_BAD_CERT
        case 75:  // GPG_ERR_CERT_REVOKED
        case 76:  // GPG_ERR_NO_CRL_KNOWN
        case 79:  // GPG_ERR_CERT_EXPIRED
        case 80:  // GPG_ERR_CERT_TOO_YOUNG
            return FetchTrouble::kTlsError;
        case 219:  // GPG_ERR_SERVER_FAILED
            return FetchTrouble::kServerError;
        case 48:                  // GPG_ERR_NETWORK
        case 49:                  // GPG_ERR_UNKNOWN_HOST
        case 186:                 // GPG_ERR_NO_KEYSERVER: every address of the server failed
        case 220:                 // GPG_ERR_NO_NAME
        case kSystemError | 25:   // ECONNREFUSED
        case kSystemError | 26:   // ECONNRESET
        case kSystemError | 42:   // EHOSTUNREACH
        case kSystemError | 74:   // ENETUNREACH
        case kSystemError | 96:   // ENOTCONN
        case kSystemError | 109:  // EPIPE
            return FetchTrouble::kNoNetwork;
        case 27:  // GPG_ERR_NOT_FOUND
        case 58:  // GPG_ERR_NO_DATA
            return FetchTrouble::kNoSuchKey;
        default:
            return FetchTrouble::kNone;
    }
}

// The first FAILURE status line's gpg-error code (low 16 bits); 0 when there is none.
int FailureCodeOf(const std::vector<std::string>& status) {
    for (const auto& line : status) {
        std::istringstream in(line);
        std::string word, where;
        long code = 0;
        if (in >> word >> where >> code && word == "FAILURE") return static_cast<int>(code & 0xFFFF);
    }
    return 0;
}

bool HasStatus(const std::vector<std::string>& status, const std::string& word) {
    for (const auto& line : status)
        if (line == word || line.rfind(word + " ", 0) == 0) return true;
    return false;
}

}  // namespace

// dirmngr runs untranslated (DaemonPid), so its log's words are fixed; gpg's lines, which are in the
// user's language, are never read for a decision: only its status lines.
FetchProblem ProblemOf(const std::string& dirmngrLog, const std::vector<std::string>& gpgStatus) {
    FetchProblem p;
    // What the Web Key Directory said is no failure of the key server.
    std::vector<std::string> d;
    for (auto& line : DirmngrLines(dirmngrLog))
        if (!Contains(line, "WKD_GET")) d.push_back(std::move(line));
    auto firstWith = [&](std::initializer_list<const char*> words) -> std::string {
        for (const auto& line : d)
            for (const char* w : words)
                if (Contains(line, w)) return line.substr(line.rfind("dirmngr: ", 0) == 0 ? 9 : 0);
        return "";
    };
    auto named = [&](FetchTrouble t, std::string detail) {
        p.trouble = t;
        p.detail = std::move(detail);
        return p;
    };
    FetchTrouble byCode = TroubleOfCode(FailureCodeOf(gpgStatus));
    if (std::string l = firstWith({"TLS", "certificate", "Certificate", "handshake", "tls_"}); !l.empty())
        return named(FetchTrouble::kTlsError, l);
    if (byCode == FetchTrouble::kTlsError) return named(byCode, "certificate error");
    if (byCode == FetchTrouble::kTimeout) return named(byCode, firstWith({"timed out", "Timeout"}));
    for (const auto& line : d)
        if (size_t at = line.find("http status ");
            at != std::string::npos && !Contains(line, "http status 404"))
            return named(FetchTrouble::kServerError, line.substr(at));
    if (byCode == FetchTrouble::kServerError) return named(byCode, "the server indicated a failure");
    if (std::string l =
            firstWith({"Network is unreachable", "can't connect", "error connecting", "No route to host",
                       "Connection refused", "Connection timed out", "No such host", "No name",
                       "error reading HTTP response", "Connection reset", "resolving", "marked as dead",
                       "Server indicated a failure"});
        !l.empty())
        return named(FetchTrouble::kNoNetwork, l);
    if (byCode == FetchTrouble::kNoNetwork) return named(byCode, "no answer from any of its addresses");
    for (const auto& line : d)
        if (Contains(line, "http status 404"))
            return named(FetchTrouble::kNoSuchKey, "the server has no such key");
    bool answered = HasStatus(gpgStatus, "IMPORT_RES") || HasStatus(gpgStatus, "NODATA") ||
                    HasStatus(gpgStatus, "IMPORT_PROBLEM") || HasStatus(gpgStatus, "IMPORT_OK");
    return named(FetchTrouble::kNoSuchKey,
                 answered ? "the server's answer held no usable key for it" : "nothing was found");
}

std::string FailureCodeFor(FetchTrouble t) {
    switch (t) {
        case FetchTrouble::kNoSuchKey:
            return "keyserver-no-key";
        case FetchTrouble::kNoNetwork:
            return "keyserver-unreachable";
        case FetchTrouble::kTlsError:
            return "keyserver-tls";
        case FetchTrouble::kTimeout:
            return "keyserver-timeout";
        case FetchTrouble::kServerError:
        case FetchTrouble::kNone:
            break;
    }
    return "keyserver-error";
}

std::string ProblemText(const FetchProblem& p, const std::string& server, const std::string& what) {
    switch (p.trouble) {
        case FetchTrouble::kTlsError:
            return "TLS error with the key server " + server + " (" + p.detail + "): " + what;
        case FetchTrouble::kNoNetwork:
            return "cannot reach the key server " + server +
                   " (no network, or the server is down: " + p.detail + "): " + what;
        case FetchTrouble::kServerError:
            return "the key server " + server + " answered with an error (" + p.detail + "): " + what;
        case FetchTrouble::kNoSuchKey:
            return "no such key on the key server " + server + " (" + p.detail + "): " + what;
        case FetchTrouble::kTimeout:
            return "the key server " + server + " did not answer: nothing came for " + p.detail +
                   " (+keytimeout=SECONDS or config.txt's keytimeout sets how long pgp waits): " + what;
        case FetchTrouble::kNone:
            break;
    }
    return what;
}

std::vector<KeyState> KeyStates(const std::string& colons) {
    std::vector<KeyState> states;
    for (const Key& k : ParseColons(colons, 0)) {
        if (k.secret) continue;
        KeyState state;
        state.fingerprint = k.fingerprint;
        state.revoked = k.validity == "r";  // as listed: the revocation line alone does not tell it
        state.expires = k.expires;
        state.signatures = k.signatureLines;
        for (const Subkey& sub : k.subkeys) state.subkeys.push_back(sub.fingerprint);
        state.userIds = k.userIds;
        states.push_back(std::move(state));
    }
    return states;
}

std::vector<std::string> Changes(const KeyState& before, const KeyState& after) {
    std::vector<std::string> out;
    auto count = [](size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    if (after.revoked && !before.revoked) out.push_back("revoked");
    if (after.signatures > before.signatures)
        out.push_back(count(after.signatures - before.signatures, "new signature", "new signatures"));
    size_t newSubs = 0;
    for (const auto& f : after.subkeys)
        if (std::find(before.subkeys.begin(), before.subkeys.end(), f) == before.subkeys.end()) ++newSubs;
    if (newSubs) out.push_back(count(newSubs, "new subkey", "new subkeys"));
    size_t newUids = 0;
    for (const auto& u : after.userIds)
        if (std::find(before.userIds.begin(), before.userIds.end(), u) == before.userIds.end()) ++newUids;
    if (newUids) out.push_back(count(newUids, "new user ID", "new user IDs"));
    if (after.expires != before.expires)
        out.push_back((after.expires ? "expires " + Day(after.expires) : std::string("no longer expires")) +
                      " (was " + Day(before.expires) + ")");
    return out;
}

std::vector<std::string> ChangeWords(const KeyState& before, const KeyState& after) {
    std::vector<std::string> out;
    if (after.revoked && !before.revoked) out.push_back("revoked");
    if (after.signatures > before.signatures)
        out.push_back("signatures=" + std::to_string(after.signatures - before.signatures));
    auto added = [](const std::vector<std::string>& now, const std::vector<std::string>& was) {
        size_t n = 0;
        for (const auto& x : now)
            if (std::find(was.begin(), was.end(), x) == was.end()) ++n;
        return n;
    };
    if (size_t n = added(after.subkeys, before.subkeys)) out.push_back("subkeys=" + std::to_string(n));
    if (size_t n = added(after.userIds, before.userIds)) out.push_back("userids=" + std::to_string(n));
    if (after.expires != before.expires) {
        std::string day = "never";
        if (after.expires > 0) {
            day = Day(after.expires);
            std::replace(day.begin(), day.end(), '/', '-');
        }
        out.push_back("expiry=" + day);
    }
    return out;
}

namespace {

// The found keys that go into the ring: each one only when the user says so (also a single key that
// names the address: what a key server hands out is anybody's upload). +force=on answers yes; at the
// end of input (no answer, PGPPASS runs without one) the answer is no.
std::vector<std::string> KeysToTake(const Session& s, const std::vector<Key>& found, const std::string& mail,
                                    const std::string& ring) {
    std::vector<std::string> take;
    for (const auto& k : found) {
        std::string who = KeyIdOf(k.keyId) + " (" +
                          (k.userIds.empty() ? std::string("no user ID") : Printable(k.userIds[0])) + ")";
        bool yes = !mail.empty() && !NamesAddress(k, mail)
                       ? s.Confirm("Key " + who + " has no user ID " + Printable(mail) + ". Add it to " +
                                   ring + " anyway?")
                       : s.Confirm("Add key " + who + " to " + ring + "?");
        if (yes)
            take.push_back(k.fingerprint);
        else
            Say("Key " + who + " was not added.");
    }
    return take;
}

// Adds the keys taken through the key-add path; reports each that the ring did not hold as new. Only
// the keys taken are looked up in the ring, unless one of them carries so many certifications that
// only those by keys of the ring go with it: then the whole ring is listed.
int AddTaken(const Session& s, const LookupHome& home, const std::vector<Key>& found,
             const std::vector<std::string>& take, const std::string& colons, const std::string& ring) {
    std::vector<KeyState> states = KeyStates(colons);
    bool flooded = std::any_of(states.begin(), states.end(), [&](const KeyState& st) {
        return st.signatures > kServerCertifications &&
               std::find(take.begin(), take.end(), st.fingerprint) != take.end();
    });
    std::set<std::string> held;
    std::vector<Key> inRing;
    try {
        if (IsRegular(ring)) inRing = flooded ? s.ListRing(ring, false) : ListRingKeys(s, ring, take);
    } catch (const Failure&) {
        // The key-add path names what is wrong with the ring.
    }
    for (const auto& k : inRing) held.insert(k.fingerprint);
    int rc = AddThroughKeyAdd(s, ExportToFile(home, take, states, inRing, ring), ring);
    for (const auto& k : found)
        if (rc == 0 && !held.count(k.fingerprint) &&
            std::find(take.begin(), take.end(), k.fingerprint) != take.end())
            Report({"keychanged", ReportKeyId(k.keyId), "new",
                    k.userIds.empty() ? std::string() : k.userIds[0]});
    return rc;
}

}  // namespace

int KeyLookUp(Session& s) {
    ExpectOperands(s, 1, 2, "-kf MAIL|0xKEYID|FINGERPRINT [RING]");
    const auto& ops = s.args().operands;
    Query q = ReadQuery(ops[0]);
    if (q.kind == QueryKind::kInvalid) throw Failure{q.why};
    std::string ring = ops.size() > 1 ? ops[1] : s.env().pubRing();
    if (std::string problem = CheckRingFile(ring, true); !problem.empty()) throw Failure{problem};
    std::string server = KeyServerOf(s);
    if (std::string bad = CheckKeyServer(server); !bad.empty()) throw Failure{bad};
    auto w = s.args().settings.find("wkd");
    bool wkd = s.config().webKeyDirectory;
    if (w != s.args().settings.end()) wkd = SettingOn(s.args(), "wkd");

    LookupHome home(s, server);
    RunResult r;
    if (q.kind == QueryKind::kMail) {
        Say("Looking up " + q.value +
            (wkd ? " in the Web Key Directory of " + DomainOf(q.value) + ", then" : "") +
            " on the key server " + server + " ...");
        r = home.Fetch({"--auto-key-locate",
                        wkd ? "clear,nodefault,wkd,keyserver" : "clear,nodefault,keyserver",
                        "--locate-external-keys", "--", q.value});
    } else {
        Say("Looking up " + q.value + " on the key server " + server + " ...");
        r = home.Fetch({"--recv-keys", "--", q.value});
    }
    std::string log = home.NewLog();
    ShowWhatWasSaid(log, r.err);
    if (r.timedOut) throw TimeoutFailure(home, server, "nothing was added");
    if (size_t secret = SecretKeysRefused(r.err))
        Say("The answer held " + std::to_string(secret) +
            " secret key(s); they were not taken: a key server has no reason to send one.");

    std::string colons = home.Colons();
    std::vector<Key> found = ParseColons(colons, static_cast<int64_t>(std::time(nullptr)));
    if (found.empty()) {
        FetchProblem p = ProblemOf(log, r.status);
        throw Failure{ProblemText(p, server, "nothing was added"), FailureCodeFor(p.trouble)};
    }

    bool fromWkd = q.kind == QueryKind::kMail && wkd && FromWebKeyDirectory(colons);
    Say(std::string(found.size() == 1 ? "One key" : std::to_string(found.size()) + " keys") + " found " +
        (fromWkd ? "in the Web Key Directory of " + DomainOf(q.value) : "on the key server " + server) + ":");
    std::string mail = q.kind == QueryKind::kMail ? q.value : std::string();
    for (const auto& k : found) {
        ShowKey(k, mail);
        Report({"keyfound", ReportKeyId(k.keyId), k.fingerprint,
                k.userIds.empty() ? std::string() : k.userIds[0]});
    }

    std::vector<std::string> take = KeysToTake(s, found, mail, ring);
    if (take.empty()) {
        Say("Nothing was added to " + ring + ".");
        return 0;
    }
    return AddTaken(s, home, found, take, colons, ring);
}

namespace {

// The keys -ku refreshes: those named (all of the ring when none is), without the PGP 2.x keys, which
// key servers do not serve.
std::vector<const Key*> KeysToRefresh(const Session& s, const std::vector<Key>& all,
                                      const std::vector<std::string>& ids, const std::string& ring) {
    std::vector<const Key*> chosen;
    if (ids.empty()) {
        for (const auto& k : all) chosen.push_back(&k);
    } else {
        for (const auto& id : ids) {
            const Key& k = s.Resolve(all, id, ring);
            if (std::find(chosen.begin(), chosen.end(), &k) == chosen.end()) chosen.push_back(&k);
        }
    }
    std::vector<const Key*> asked;
    for (const Key* k : chosen) {
        if (k->version < 4) {
            Say("Key " + Describe(*k) +
                " is a PGP 2.x key; key servers do not serve such keys, it is left alone.");
            continue;
        }
        asked.push_back(k);
    }
    return asked;
}

// The keys copied from the ring into the lookup's own home; their states there before the refresh.
std::vector<KeyState> CopyIntoHome(const Session& s, LookupHome& home, const std::string& ring,
                                   const std::vector<std::string>& fprs) {
    RunRequest out;
    out.captureStdout = true;
    std::vector<std::string> extra = {"--export", "--"};
    extra.insert(extra.end(), fprs.begin(), fprs.end());
    RunResult e = s.Gpg({ring}, extra, out);
    RunRequest in;
    in.stdinData = e.out;
    RunResult i = home.Gpg({"--import"}, in);
    std::vector<KeyState> before = KeyStates(home.Colons());
    if (e.out.empty() || before.empty())
        throw Failure{"cannot copy the keys of " + ring + " for the refresh: " + Printable(i.LastMessage())};
    home.NewLog();  // what the import said is not about the server
    return before;
}

// Keys asked for in one gpg run: each run gets its own quiet limit, and the console hears between runs.
constexpr size_t kRefreshBatch = 100;

// The keys fetched from the server into the home, in batches; the fingerprints the server had (gpg's
// IMPORT_OK, also for a key that did not change). Refuses when the server could not be asked.
std::set<std::string> FetchFromServer(LookupHome& home, const std::vector<std::string>& fprs,
                                      const std::string& server, const std::string& ring) {
    std::set<std::string> had;
    size_t secret = 0;
    for (size_t from = 0; from < fprs.size(); from += kRefreshBatch) {
        size_t to = std::min(fprs.size(), from + kRefreshBatch);
        if (fprs.size() > kRefreshBatch)
            Say("... keys " + std::to_string(from + 1) + " to " + std::to_string(to) + " of " +
                std::to_string(fprs.size()));
        std::vector<std::string> recv = {"--recv-keys", "--"};
        recv.insert(recv.end(), fprs.begin() + static_cast<long>(from), fprs.begin() + static_cast<long>(to));
        RunResult r = home.Fetch(recv);
        std::string log = home.NewLog();
        ShowWhatWasSaid(log, r.err);
        if (r.timedOut) throw TimeoutFailure(home, server, "nothing was changed in " + ring);
        FetchProblem p = ProblemOf(log, r.status);
        for (const auto& line : r.status)
            if (line.rfind("IMPORT_OK ", 0) == 0 && line.size() >= 50)
                had.insert(line.substr(line.size() - 40));
        if (p.trouble != FetchTrouble::kNone && p.trouble != FetchTrouble::kNoSuchKey)
            throw Failure{ProblemText(p, server, "nothing was changed in " + ring),
                          FailureCodeFor(p.trouble)};
        secret += SecretKeysRefused(r.err);
    }
    if (secret)
        Say("The answer held " + std::to_string(secret) +
            " secret key(s); they were not taken: a key server has no reason to send one.");
    return had;
}

struct RefreshOutcome {
    std::vector<std::string> changed;             // fingerprints
    std::vector<std::vector<std::string>> lines;  // keychanged report fields
    size_t unchanged = 0, missing = 0;
};

// Says for each key what changed (or that it is not on the key server), then the counts.
RefreshOutcome SayChanges(const std::vector<const Key*>& asked, const std::vector<KeyState>& before,
                          const std::vector<KeyState>& after, const std::set<std::string>& onServer) {
    auto find = [](const std::vector<KeyState>& v, const std::string& fpr) -> const KeyState* {
        for (const auto& st : v)
            if (st.fingerprint == fpr) return &st;
        return nullptr;
    };
    RefreshOutcome o;
    for (const Key* k : asked) {
        const KeyState* b = find(before, k->fingerprint);
        const KeyState* a = find(after, k->fingerprint);
        std::string uid = k->userIds.empty() ? std::string() : k->userIds[0];
        std::string who = KeyIdOf(k->keyId) + " " + Printable(uid);
        if (!onServer.count(k->fingerprint) || !b || !a) {
            Say(who + ": not on the key server");
            ++o.missing;
            continue;
        }
        std::vector<std::string> c = Changes(*b, *a);
        if (c.empty()) {
            ++o.unchanged;
            continue;
        }
        std::string text, words;
        for (const auto& part : c) text += (text.empty() ? "" : ", ") + part;
        for (const auto& w : ChangeWords(*b, *a)) words += (words.empty() ? "" : ",") + w;
        Say(who + ": " + text);
        o.changed.push_back(k->fingerprint);
        o.lines.push_back({"keychanged", ReportKeyId(k->keyId), words, uid});
    }
    Say(std::to_string(o.changed.size()) + " changed, " + std::to_string(o.unchanged) + " unchanged, " +
        std::to_string(o.missing) + " not on the key server.");
    return o;
}

void ReportRefresh(const RefreshOutcome& o) {
    for (const auto& fields : o.lines) Report(fields);
    Report({"keycounts", std::to_string(o.changed.size()), std::to_string(o.unchanged),
            std::to_string(o.missing)});
}

}  // namespace

int KeyRefresh(Session& s) {
    std::vector<std::string> ids = s.args().operands;
    std::string ring = s.env().pubRing();
    // Keys are named "0x" + hex digits (six as the listing shows them, or more); anything else last is the
    // ring.
    auto isKeyId = [](const std::string& a) {
        return a.size() > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X');
    };
    if (!ids.empty() && !isKeyId(ids.back())) {
        ring = ids.back();
        ids.pop_back();
    }
    if (std::string problem = CheckRingFile(ring, false); !problem.empty()) throw Failure{problem};
    std::string server = KeyServerOf(s);
    if (std::string bad = CheckKeyServer(server); !bad.empty()) throw Failure{bad};
    std::vector<Key> all = s.ListRing(ring, false);
    std::vector<const Key*> asked = KeysToRefresh(s, all, ids, ring);
    if (asked.empty()) {
        Say("No key of " + ring + " to refresh.");
        return 0;
    }
    LookupHome home(s, server);
    std::vector<std::string> fprs;
    for (const Key* k : asked) fprs.push_back(k->fingerprint);
    std::vector<KeyState> before = CopyIntoHome(s, home, ring, fprs);
    Say("Refreshing " + std::to_string(asked.size()) + (asked.size() == 1 ? " key" : " keys") +
        " from the key server " + server + " ...");
    std::set<std::string> onServer = FetchFromServer(home, fprs, server, ring);
    std::vector<KeyState> after = KeyStates(home.Colons());
    RefreshOutcome o = SayChanges(asked, before, after, onServer);
    if (o.changed.empty()) {
        ReportRefresh(o);
        return 0;
    }
    int rc = AddThroughKeyAdd(s, ExportToFile(home, o.changed, after, all, ring), ring);
    if (rc == 0) ReportRefresh(o);
    return rc;
}

}  // namespace vurd::pgp
