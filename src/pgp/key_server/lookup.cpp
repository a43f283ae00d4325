#include "pgp/key_server/lookup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "pgp/base/cleanup.h"
#include "pgp/base/visible.h"
#include "pgp/key_commands/key_commands.h"
#include "pgp/listing/listing.h"
#include "pgp/report/report.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

namespace {

constexpr size_t kShownDirmngrLines = 40;

std::string Lower(std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}
std::string Upper(std::string t) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
}
bool AllHex(const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(),
                                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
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

// A GnuPG home of its own for one lookup or refresh, with a dirmngr that talks only to `server`
// and logs into the home; its daemons are stopped and the home removed at the end.
class LookupHome {
  public:
    LookupHome(const Session& s, const std::string& server) : gpg_(s.env().gpgProgram) {
        const char* t = std::getenv("TMPDIR");
        std::string base = (t && *t && t[0] == '/') ? t : "/tmp";
        std::string pattern = base + "/vurd-lookup-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw Failure{"cannot make a temporary GnuPG home in " + base};
        dir_ = buf.data();
        std::ofstream conf(dir_ + "/dirmngr.conf");
        conf << "keyserver " << server << "\n"
             << "log-file " << dir_ << "/dirmngr.log\n"
             << "verbose\n";
        if (!conf.flush()) throw Failure{"cannot write the dirmngr configuration in " + dir_};
        // When pgp is stopped (the console closed, Ctrl+C), its dirmngr is not left running: it ends by
        // itself once its socket is gone.
        RunRequest where;
        where.argv = {"gpgconf", "--homedir", dir_, "--list-dirs", "dirmngr-socket"};
        where.captureStdout = true;
        std::string socket = Run(where).out;
        while (!socket.empty() && (socket.back() == '\n' || socket.back() == '\r')) socket.pop_back();
        if (!socket.empty()) slots_.push_back(RememberTemp(socket));
        for (const char* name : {"/dirmngr.conf", "/dirmngr.log", "/pubring.kbx", "/pubring.kbx~",
                                 "/trustdb.gpg", "/keys-from-server.pgp"})
            slots_.push_back(RememberTemp(dir_ + name));
    }
    ~LookupHome() {
        for (int slot : slots_) ForgetTemp(slot);
        RunRequest kill;
        kill.argv = {"gpgconf", "--homedir", dir_, "--kill", "all"};
        kill.captureStdout = true;
        Run(kill);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    LookupHome(const LookupHome&) = delete;
    LookupHome& operator=(const LookupHome&) = delete;

    const std::string& dir() const { return dir_; }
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
    std::string Colons() const {
        RunRequest req;
        req.captureStdout = true;
        return Gpg({"--with-colons", "--fixed-list-mode", "--with-fingerprint", "--list-sigs"}, req).out;
    }
    // dirmngr's log so far; each call returns only what was added since the last one.
    std::string NewLog() {
        std::ifstream in(dir_ + "/dirmngr.log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string all = ss.str();
        std::string fresh = all.size() > logSeen_ ? all.substr(logSeen_) : std::string();
        logSeen_ = all.size();
        return fresh;
    }

  private:
    std::string gpg_, dir_;
    size_t logSeen_ = 0;
    std::vector<int> slots_;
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
            out.push_back(Visible(line, false));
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

// Writes the keys of the temporary home with these fingerprints into a key file there.
std::string ExportToFile(const LookupHome& home, const std::vector<std::string>& fprs) {
    std::string file = home.dir() + "/keys-from-server.pgp";
    RunRequest req;
    req.stdoutFile = file;
    std::vector<std::string> extra = {"--export", "--"};
    extra.insert(extra.end(), fprs.begin(), fprs.end());
    RunResult r = home.Gpg(extra, req);
    struct stat st {};
    if (r.exitCode != 0 || stat(file.c_str(), &st) != 0 || st.st_size == 0)
        throw Failure{"cannot take the keys out of the temporary GnuPG home: " + Printable(r.LastMessage())};
    return file;
}

// Hands the key file to the key-add path, with the same settings (+force=on ...).
int AddThroughKeyAdd(const Session& s, const std::string& file, const std::string& ring) {
    Args a;
    a.command = Command::KeyAdd;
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
        q.kind = QueryKind::Mail;
        q.value = mail;
        return q;
    }
    std::string hex;
    for (char c : t)
        if (c != ' ') hex += c;
    bool prefixed = hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X');
    if (prefixed) hex = hex.substr(2);
    if (!AllHex(hex)) {
        q.why = "give a mail address, a key ID (0x + 8 or 16 hex digits) or a fingerprint, not: " + t;
        return q;
    }
    hex = Upper(hex);
    if (hex.size() == 40) {
        q.kind = QueryKind::Fingerprint;
        q.value = hex;
    } else if (hex.size() == 8 || hex.size() == 16) {
        q.kind = QueryKind::KeyId;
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
    for (std::string line : Lines(log)) {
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

FetchProblem ProblemOf(const std::string& dirmngrLog, const std::string& gpgMessages) {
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
    if (std::string l = firstWith({"TLS", "certificate", "Certificate", "handshake", "tls_"}); !l.empty()) {
        p.trouble = FetchTrouble::TlsError;
        p.detail = l;
        return p;
    }
    if (std::string l =
            firstWith({"Network is unreachable", "can't connect", "error connecting", "No route to host",
                       "Connection refused", "Connection timed out", "No such host", "No name",
                       "error reading HTTP response", "Connection reset", "resolving", "marked as dead",
                       "Server indicated a failure"});
        !l.empty()) {
        p.trouble = FetchTrouble::NoNetwork;
        p.detail = l;
    }
    for (const auto& line : d) {
        size_t at = line.find("http status ");
        if (at == std::string::npos || Contains(line, "http status 404")) continue;
        if (p.trouble == FetchTrouble::None) {
            p.trouble = FetchTrouble::ServerError;
            p.detail = line.substr(at);
        }
    }
    if (p.trouble != FetchTrouble::None) return p;
    for (const auto& line : d)
        if (Contains(line, "http status 404")) {
            p.trouble = FetchTrouble::NoSuchKey;
            p.detail = "the server has no such key";
            return p;
        }
    std::string g = Visible(gpgMessages, true);
    for (const char* w : {"No keyserver available", "Connection refused", "Network is unreachable"})
        if (Contains(g, w)) {
            p.trouble = FetchTrouble::NoNetwork;
            p.detail = w;
            return p;
        }
    p.trouble = FetchTrouble::NoSuchKey;
    if (Contains(g, "no valid OpenPGP data") || Contains(g, "rejected by import screener"))
        p.detail = "the server's answer held no usable key for it";
    else
        p.detail = "nothing was found";
    return p;
}

std::string ProblemText(const FetchProblem& p, const std::string& server, const std::string& what) {
    switch (p.trouble) {
        case FetchTrouble::TlsError:
            return "TLS error with the key server " + server + " (" + p.detail + "): " + what;
        case FetchTrouble::NoNetwork:
            return "cannot reach the key server " + server +
                   " (no network, or the server is down: " + p.detail + "): " + what;
        case FetchTrouble::ServerError:
            return "the key server " + server + " answered with an error (" + p.detail + "): " + what;
        case FetchTrouble::NoSuchKey:
            return "no such key on the key server " + server + " (" + p.detail + "): " + what;
        case FetchTrouble::None:
            break;
    }
    return what;
}

std::vector<KeyState> KeyStates(const std::string& colons) {
    std::vector<KeyState> keys;
    enum { None, Primary, Sub } where = None;
    for (const auto& line : Lines(colons)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string field; std::getline(ss, field, ':');) f.push_back(field);
        if (f.empty()) continue;
        auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
        const std::string& type = f[0];
        if (type == "pub") {
            KeyState k;
            k.revoked = field(1) == "r";
            k.expires = std::atoll(field(6).c_str());
            keys.push_back(std::move(k));
            where = Primary;
        } else if (keys.empty()) {
            continue;
        } else if (type == "sub") {
            where = Sub;
            keys.back().subkeys.emplace_back();
        } else if (type == "fpr") {
            if (where == Primary && keys.back().fingerprint.empty())
                keys.back().fingerprint = field(9);
            else if (where == Sub && !keys.back().subkeys.empty() && keys.back().subkeys.back().empty())
                keys.back().subkeys.back() = field(9);
        } else if (type == "uid") {
            keys.back().userIds.push_back(Unescape(field(9)));
        } else if (type == "sig" || type == "rev") {
            ++keys.back().signatures;
        }
    }
    return keys;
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

namespace {

// The found keys that go into the ring: one that does not name the address asked for, and each of
// several, only when the user says so.
std::vector<std::string> KeysToTake(const Session& s, const std::vector<Key>& found,
                                    const std::string& mail) {
    std::vector<std::string> take;
    for (const auto& k : found) {
        std::string who = KeyIdOf(k.keyId) + " (" +
                          (k.userIds.empty() ? std::string("no user ID") : Printable(k.userIds[0])) + ")";
        if (!mail.empty() && !NamesAddress(k, mail)) {
            if (s.Confirm("Key " + who + " has no user ID " + Printable(mail) + ". Add it anyway?"))
                take.push_back(k.fingerprint);
            else
                Say("Key " + who + " was not added.");
        } else if (found.size() > 1) {
            if (s.Confirm("Add key " + who + "?"))
                take.push_back(k.fingerprint);
            else
                Say("Key " + who + " was not added.");
        } else {
            take.push_back(k.fingerprint);
        }
    }
    return take;
}

}  // namespace

int KeyLookUp(Session& s) {
    ExpectOperands(s, 1, 2, "-kf MAIL|0xKEYID|FINGERPRINT [RING]");
    const auto& ops = s.args().operands;
    Query q = ReadQuery(ops[0]);
    if (q.kind == QueryKind::Invalid) throw Failure{q.why};
    std::string ring = ops.size() > 1 ? ops[1] : s.env().pubRing();
    if (std::string problem = CheckRingFile(ring, true); !problem.empty()) throw Failure{problem};
    std::string server = KeyServerOf(s);
    if (std::string bad = CheckKeyServer(server); !bad.empty()) throw Failure{bad};
    auto w = s.args().settings.find("wkd");
    bool wkd = s.config().webKeyDirectory;
    if (w != s.args().settings.end()) wkd = SettingOn(s.args(), "wkd");

    LookupHome home(s, server);
    RunResult r;
    if (q.kind == QueryKind::Mail) {
        Say("Looking up " + q.value +
            (wkd ? " in the Web Key Directory of " + DomainOf(q.value) + ", then" : "") +
            " on the key server " + server + " ...");
        r = home.Gpg({"--auto-key-locate",
                      wkd ? "clear,nodefault,wkd,keyserver" : "clear,nodefault,keyserver",
                      "--locate-external-keys", "--", q.value});
    } else {
        Say("Looking up " + q.value + " on the key server " + server + " ...");
        r = home.Gpg({"--recv-keys", "--", q.value});
    }
    std::string log = home.NewLog();
    ShowWhatWasSaid(log, r.err);
    if (size_t secret = SecretKeysRefused(r.err))
        Say("The answer held " + std::to_string(secret) +
            " secret key(s); they were not taken: a key server has no reason to send one.");

    std::vector<Key> found = ParseColons(home.Colons(), static_cast<int64_t>(std::time(nullptr)));
    if (found.empty()) throw Failure{ProblemText(ProblemOf(log, r.err), server, "nothing was added")};

    bool fromWkd = q.kind == QueryKind::Mail && wkd && !Contains(r.err, "via WKD:");
    Say(std::string(found.size() == 1 ? "One key" : std::to_string(found.size()) + " keys") + " found " +
        (fromWkd ? "in the Web Key Directory of " + DomainOf(q.value) : "on the key server " + server) + ":");
    std::string mail = q.kind == QueryKind::Mail ? q.value : std::string();
    for (const auto& k : found) {
        ShowKey(k, mail);
        Report({"keyfound", ReportKeyId(k.keyId), k.userIds.empty() ? std::string() : k.userIds[0]});
    }

    std::vector<std::string> take = KeysToTake(s, found, mail);
    if (take.empty()) {
        Say("Nothing was added to " + ring + ".");
        return 0;
    }
    return AddThroughKeyAdd(s, ExportToFile(home, take), ring);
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

// The keys fetched from the server into the home; dirmngr's log of it. Refuses when the server
// could not be asked.
std::string FetchFromServer(LookupHome& home, const std::vector<std::string>& fprs, const std::string& server,
                            const std::string& ring) {
    std::vector<std::string> recv = {"--recv-keys", "--"};
    recv.insert(recv.end(), fprs.begin(), fprs.end());
    RunResult r = home.Gpg(recv);
    std::string log = home.NewLog();
    ShowWhatWasSaid(log, r.err);
    FetchProblem p = ProblemOf(log, r.err);
    if (p.trouble != FetchTrouble::None && p.trouble != FetchTrouble::NoSuchKey)
        throw Failure{ProblemText(p, server, "nothing was changed in " + ring)};
    if (size_t secret = SecretKeysRefused(r.err))
        Say("The answer held " + std::to_string(secret) +
            " secret key(s); they were not taken: a key server has no reason to send one.");
    return log;
}

// The fingerprints the server answered 404 for.
std::set<std::string> MissingOnServer(const std::string& log, const std::vector<std::string>& fprs) {
    std::set<std::string> missing;
    for (const auto& line : DirmngrLines(log))
        if (Contains(line, "http status 404"))
            for (const auto& f : fprs)
                if (Contains(Upper(line), f)) missing.insert(f);
    return missing;
}

// Says for each key what changed (or that it is not on the server), then the counts; the keys that
// changed.
std::vector<std::string> SayChanges(const std::vector<const Key*>& asked, const std::vector<KeyState>& before,
                                    const std::vector<KeyState>& after,
                                    const std::set<std::string>& missing) {
    auto find = [](const std::vector<KeyState>& v, const std::string& fpr) -> const KeyState* {
        for (const auto& st : v)
            if (st.fingerprint == fpr) return &st;
        return nullptr;
    };
    std::vector<std::string> changed;
    size_t unchanged = 0;
    for (const Key* k : asked) {
        const KeyState* b = find(before, k->fingerprint);
        const KeyState* a = find(after, k->fingerprint);
        std::string who =
            KeyIdOf(k->keyId) + " " + (k->userIds.empty() ? std::string() : Printable(k->userIds[0]));
        if (missing.count(k->fingerprint) || !b || !a) {
            Say(who + ": not on the key server");
            continue;
        }
        std::vector<std::string> c = Changes(*b, *a);
        if (c.empty()) {
            ++unchanged;
            continue;
        }
        std::string text;
        for (const auto& part : c) text += (text.empty() ? "" : ", ") + part;
        Say(who + ": " + text);
        changed.push_back(k->fingerprint);
    }
    Say(std::to_string(changed.size()) + " changed, " + std::to_string(unchanged) + " unchanged, " +
        std::to_string(missing.size()) + " not on the key server.");
    return changed;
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
    std::string log = FetchFromServer(home, fprs, server, ring);
    std::vector<std::string> changed =
        SayChanges(asked, before, KeyStates(home.Colons()), MissingOnServer(log, fprs));
    if (changed.empty()) return 0;
    return AddThroughKeyAdd(s, ExportToFile(home, changed), ring);
}

}  // namespace vurd::pgp
