/*
 * Runs gpg for a pgp command and handles the talk with the user around it. Gpg() builds the
 * command line from the rings, the settings and the pass phrase source; ListRing parses the
 * listing while such a run delivers it, and GpgUnlocking repeats a run after a wrong pass phrase.
 * Resolve then picks one key out of a listing. What stops a command is thrown as Failure, with the
 * text meant for the user. PendingOutput is used in a fixed order: construct it, let the writer
 * fill temp(), then Commit(); without Commit the destructor removes the temporary file.
 */
#include "session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cleanup.h"
#include "legacy.h"
#include "listing.h"
#include "visible.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

namespace {
// Only the last extension goes and the directory stays: "/k/a.b.pgp" gives "/k/a.b", so the files
// named from it lie beside the ring.
std::string Stem(const std::string& ring) {
    fs::path p(ring);
    return (p.parent_path() / p.stem()).string();
}
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

std::string TrustDbFor(const std::string& ring) {
    return Stem(ring) + ".trust";
}
std::string SigCacheFor(const std::string& ring) {
    return Stem(ring) + ".sigcache";
}

// Only the file name is looked at, in any letter case: "SECRING.PGP" counts, "/secret/pubring.pgp"
// does not.
bool IsSecretRingName(const std::string& ring) {
    std::string name = fs::path(ring).filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find("sec") != std::string::npos;
}

// Works on the text alone, so the file need not exist and symbolic links are not followed: in /k,
// "a/../r.pgp" becomes "/k/r.pgp". If the current directory cannot be found, the path comes back
// unchanged.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

std::vector<std::string> ExistingRings(std::vector<std::string> rings) {
    std::vector<std::string> out;
    for (size_t i = 0; i < rings.size(); ++i) {
        bool seen = false;
        // Absolute forms are compared, so "r.pgp" and "./r.pgp" are one ring; the spelling and
        // place of the first one are kept.
        for (const auto& o : out) seen = seen || Absolute(o) == Absolute(rings[i]);
        if (!seen && (i == 0 || IsRegular(rings[i]))) out.push_back(rings[i]);
    }
    return out;
}

std::string CheckRingFile(const std::string& ring, bool allowMissing) {
    if (ring.empty()) return "no key ring named";
    struct stat st {};
    if (stat(ring.c_str(), &st) != 0) return allowMissing ? "" : "key ring " + ring + " does not exist";
    if (S_ISDIR(st.st_mode)) return ring + " is a directory, not a key ring";
    if (!S_ISREG(st.st_mode)) return ring + " is not a key ring file";
    // An empty file is a ring without keys, so it passes before the content test, which it could
    // not meet.
    if (st.st_size == 0) return "";
    std::ifstream in(ring, std::ios::binary);
    unsigned char b[12] = {};
    in.read(reinterpret_cast<char*>(b), sizeof b);
    size_t n = static_cast<size_t>(in.gcount());
    // The magic ends at byte 11, so a shorter file cannot be a keybox and falls through to the
    // packet test.
    if (n >= 12 && b[4] == 1 && std::memcmp(b + 8, "KBXf", 4) == 0) return "";  // keybox
    if (n >= 1 && (b[0] & 0x80)) {
        // A new-format packet header (bit 0x40 set) has its tag in the low six bits, an old-format
        // one in bits 2 to 5. So 0x99 gives (0x99 >> 2) & 0x0f = 6, a public key, 0x95 gives 5, a
        // secret key, and 0xC6 gives 6 in the new format. Only the first packet is tested.
        int tag = (b[0] & 0x40) ? (b[0] & 0x3f) : ((b[0] >> 2) & 0x0f);
        if (tag == 6 || tag == 5) return "";  // OpenPGP key packets
    }
    return ring + " is not a key ring";
}

Session::Session(Environment env, Config cfg, Args args)
    : env_(std::move(env)), cfg_(std::move(cfg)), args_(std::move(args)) {
    // Questions go out on standard error and answers come in on standard input, so both must be
    // terminals; standard output may be redirected.
    tty_ = isatty(0) && isatty(2);
    const char* p = std::getenv("PGPPASS");
    // A PGPPASS that is set but empty still counts as given: pgpPass_ then holds an empty string,
    // and AsksPassphrase() is false.
    if (p) pgpPass_ = p;
}

bool Session::force() const {
    return SettingOn(args_, "force") || SettingOn(args_, "batchmode");
}

RunResult Session::Gpg(const std::vector<std::string>& rings, const std::vector<std::string>& extra,
                       RunRequest request, bool batch) const {
    // --no-default-keyring keeps gpg to the rings named below, the two key lookup options keep it
    // from fetching keys over the network, and loopback makes it take pass phrases itself instead
    // of through a pinentry window.
    std::vector<std::string> a = {env_.gpgProgram,
                                  "--homedir",
                                  env_.gnupgHome,
                                  "--no-greeting",
                                  "--no-permission-warning",
                                  "--status-fd",
                                  "{STATUSFD}",
                                  "--no-default-keyring",
                                  "--auto-key-locate",
                                  "local",
                                  "--no-auto-key-retrieve",
                                  "--pinentry-mode",
                                  "loopback",
                                  "--trust-model",
                                  "pgp"};
    V3RingGuard guard(rings);  // gpg would drop PGP 2.x keys from the rings it rewrites
    // gpg is given the guard's list of rings, not the caller's; the trust database below is still
    // named after the caller's first ring.
    for (const auto& r : guard.rings()) {
        a.push_back("--keyring");
        a.push_back(Absolute(r));
    }
    if (!rings.empty()) {
        a.push_back("--trustdb-name");
        a.push_back(Absolute(TrustDbFor(rings.front())));
    }
    // For completes and marginals, zero means not set and leaves gpg's own default. For the depth
    // below, zero is a real value that is passed on, and only a negative number means not set.
    if (cfg_.completesNeeded > 0) {
        a.push_back("--completes-needed");
        a.push_back(std::to_string(cfg_.completesNeeded));
    }
    if (cfg_.marginalsNeeded > 0) {
        a.push_back("--marginals-needed");
        a.push_back(std::to_string(cfg_.marginalsNeeded));
    }
    if (cfg_.certDepth >= 0) {
        a.push_back("--max-cert-depth");
        a.push_back(std::to_string(cfg_.certDepth));
    }
    // With `batch`, a pass phrase in the request wins over PGPPASS, and either one goes to gpg
    // through a descriptor. With neither and no terminal, --batch alone keeps gpg from asking.
    // With neither but a terminal, --batch is left out so that gpg can ask there.
    if (!batch) {
        // The caller answers gpg's questions itself (or gpg asks on the terminal).
    } else if (pgpPass_ || request.passphrase) {  // PGPPASS, or a pass phrase pgp asked itself
        a.push_back("--batch");
        a.push_back("--passphrase-fd");
        a.push_back("{PASSFD}");
        if (!request.passphrase) request.passphrase = *pgpPass_;
    } else if (!tty_) {
        a.push_back("--batch");
    }
    // The caller's arguments come last, so file operands among them follow every option set here.
    a.insert(a.end(), extra.begin(), extra.end());
    request.argv = a;
    if (!request.stdinData) request.stdinData = std::string();
    RunResult result = Run(request);
    if (request.passphrase) ForgetSecret(*request.passphrase);
    // Runs whatever gpg's exit code was, and only after gpg has ended and no longer writes to the
    // rings.
    guard.MergeBack();
    return result;
}

RunResult Session::GpgUnlocking(const std::vector<std::string>& rings, const std::vector<std::string>& extra,
                                const Key* key, const RunRequest& request) const {
    bool ask = key && AsksPassphrase();
    if (ask) Say(UnlockNotice(*key));
    bool empty = false;  // an empty answer that does not unlock the key counts as a wrong one
    // One full run of gpg. Each call starts again from the caller's unchanged request, with a
    // newly asked pass phrase if pgp does the asking, so the job must be one that can be started
    // afresh after a failure.
    auto attempt = [&] {
        if (!ask) return Gpg(rings, extra, request);
        auto pass = AskPassphrase("Enter pass phrase: ");
        if (!pass) throw Failure{"no pass phrase given"};
        empty = pass->empty();
        RunRequest withPass = request;
        withPass.passphrase = *pass;
        ForgetSecret(*pass);
        RunResult result = Gpg(rings, extra, withPass);  // Gpg wipes its own copy
        ForgetSecret(*withPass.passphrase);
        return result;
    };
    RunResult r = attempt();
    // Compares with the exact text PassphraseProblem returns, so rewording that message there
    // would end the retries. The `empty` case covers a bare Enter, which gpg may report only as a
    // general failure.
    auto wrong = [&] {
        return PassphraseProblem(r) == "wrong pass phrase" ||
               (empty && (r.exitCode != 0 || r.Has("FAILURE")));
    };
    // The first attempt is already done, so the loop adds two at most: tries = 1 announces "2
    // tries left" and tries = 2 "1 try left". With PGPPASS or without a terminal there is no
    // retry, as nobody could give another answer.
    for (int tries = 1; tries < 3 && AsksPassphrase() && wrong(); ++tries) {
        Say("Wrong pass phrase; try again (" + std::to_string(3 - tries) + (tries == 2 ? " try" : " tries") +
            " left).");
        r = attempt();
    }
    return r;
}

std::optional<std::string> Session::AskPassphrase(const std::string& prompt) const {
    // Echo goes off before the question appears, so nothing typed after it is shown; what was typed
    // before the question is dropped, it was not meant as the pass phrase.
    struct termios old {};
    // Fails when standard input is not a terminal; the line is then read all the same, with no
    // mode to change or restore.
    bool quiet = tcgetattr(0, &old) == 0;
    if (quiet) {
        struct termios noEcho = old;
        noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The old mode is noted before echo goes off and dropped only after it is back, so it is
        // on record for the whole time the terminal is silent.
        RememberTerminalMode(&old);
        tcsetattr(0, TCSAFLUSH, &noEcho);
    }
    std::cerr << prompt << std::flush;
    char buf[1024];
    size_t n = 0;
    bool ended = false, tooLong = false;
    while (true) {
        char c = 0;
        // Reading single bytes past the stream buffers leaves everything after the newline for the
        // next question, and no stream buffer keeps a copy of the pass phrase.
        ssize_t got = read(0, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // End of input before any byte means no answer (nullopt). A last line without a
            // newline still counts as an answer, and a bare Enter gives an empty string.
            ended = n == 0;
            break;
        }
        if (c == '\n') break;
        // An overlong line is read to its end, so that its tail is not taken as the answer to the
        // next question. 1024 bytes still fit; one more sets tooLong.
        if (n < sizeof buf)
            buf[n++] = c;
        else
            tooLong = true;
    }
    if (quiet) {
        tcsetattr(0, TCSANOW, &old);
        RememberTerminalMode(nullptr);
    }
    std::cerr << "\n";
    if (n > 0 && buf[n - 1] == '\r') --n;
    std::optional<std::string> out;
    if (!ended && !tooLong) out.emplace(buf, n);
    // Wiped before the throw below, which also comes after the terminal mode is restored, so an
    // overlong entry leaves neither echo off nor bytes in the buffer.
    explicit_bzero(buf, sizeof buf);
    if (tooLong)
        throw Failure{"the pass phrase is longer than " + std::to_string(sizeof buf) + " characters"};
    return out;
}

std::optional<std::string> Session::AskNewPassphrase() const {
    while (true) {
        auto first = AskPassphrase("Enter pass phrase: ");
        if (!first) return std::nullopt;
        auto second = AskPassphrase("Enter same pass phrase again: ");
        // The comparison must come before the wiping; after it the second copy has no further use.
        bool same = second && *first == *second;
        if (second) ForgetSecret(*second);
        if (!second) {
            ForgetSecret(*first);
            return std::nullopt;
        }
        if (!same) {
            ForgetSecret(*first);
            Say("The two pass phrases differ; enter it again.");
            continue;
        }
        // Declining goes back to the first question. Under force() Confirm says yes by itself, so
        // an empty pass phrase is then taken without asking.
        if (first->empty() && !Confirm("Use no pass phrase?")) continue;
        return first;
    }
}

std::optional<Key> Session::DefaultSigner() const {
    std::string sec = env_.secRing();
    // A missing secret ring just means no signer; one that exists but cannot be listed makes
    // ListRing throw.
    if (!IsRegular(sec)) return std::nullopt;
    for (const Key& k : ListRing(sec, true))
        if (k.secret) return k;
    return std::nullopt;
}

std::vector<Key> Session::ListRing(const std::string& ring, bool secret) const {
    std::string problem = CheckRingFile(ring, false);
    if (!problem.empty()) throw Failure{problem};
    struct stat st {};
    // CheckRingFile lets an empty file through; it has no keys, so gpg is not started for it.
    if (stat(ring.c_str(), &st) == 0 && st.st_size == 0) return {};
    RunRequest req;
    req.captureStdout = true;
    std::vector<std::string> extra = {"--with-colons", "--fixed-list-mode", "--with-fingerprint"};
    if (secret) {
        extra.push_back("--list-secret-keys");
    } else {
        extra.push_back("--fast-list-mode");
        extra.push_back("--list-sigs");
    }
    ColonStream keys(static_cast<int64_t>(std::time(nullptr)));  // parsed as it comes
    // The sink holds a reference to `keys`, which therefore has to outlive the Gpg call.
    req.stdoutSink = [&keys](const char* d, size_t n) { keys.Feed(d, n); };
    RunResult r = Gpg({ring}, extra, req);
    // A listing gpg did not finish is never shown as the ring's keys. (PGP 2.x keys that gpg
    // skips are listed through gpg1, or named as not listed, by WithV3Keys.)
    if (r.exitCode != 0 || r.Has("ERROR") || r.Has("FAILURE") ||
        r.err.find("keydb_search") != std::string::npos) {
        // The line RingTrouble picks is preferred, and gpg's last message fills in when it finds
        // none. Keys parsed so far are dropped, because Finish() is not reached.
        std::string trouble = RingTrouble(r);
        bool damaged = r.err.find("keydb_search") != std::string::npos;
        throw Failure{"cannot list key ring " + ring + ": " + (trouble.empty() ? r.LastMessage() : trouble) +
                      (damaged ? " (the ring is damaged; its keys are not listed)" : "")};
    }
    return WithV3Keys(*this, ring, secret, keys.Finish());
}

// The result refers to an element of `keys`, so the caller must keep that vector alive and
// unchanged while using it; passing a temporary list would leave the reference dangling.
const Key& Session::Resolve(const std::vector<Key>& keys, const std::string& id, const std::string& ringName,
                            bool choose) const {
    std::string arg = id;
    while (!arg.empty() && arg.front() == ' ') arg.erase(0, 1);
    while (!arg.empty() && arg.back() == ' ') arg.pop_back();
    if (arg.empty()) throw Failure{"no key named (empty key ID)"};
    if (arg.size() >= 2 && arg[0] == '0' && (arg[1] == 'x' || arg[1] == 'X')) {
        std::string hex = Upper(arg.substr(2));
        if (hex.empty()) throw Failure{"\"0x\" with no key ID after it: no key was chosen"};
        for (char c : hex)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                throw Failure{"bad key ID " + arg + ": not hexadecimal"};
        if (hex.size() != 6 && hex.size() != 8 && hex.size() != 16 && hex.size() != 40)
            throw Failure{"bad key ID " + arg + ": give 6, 8, 16 or 40 hex digits"};
        std::vector<const Key*> found;
        for (const auto& k : keys) {
            // 40 digits are compared with the fingerprint, shorter forms with the end of the key
            // ID: 0x89ABCDEF matches 0123456789ABCDEF, compared from position 16 - 8 = 8. The size
            // test skips keys whose ID is too short or empty, for which the subtraction would wrap
            // around.
            const std::string& whole = hex.size() == 40 ? k.fingerprint : k.keyId;
            if (whole.size() >= hex.size() &&
                Upper(whole).compare(whole.size() - hex.size(), hex.size(), hex) == 0)
                found.push_back(&k);
        }
        if (found.empty()) throw Failure{"key " + arg + " not found in " + ringName};
        if (found.size() > 1) {
            std::string list;
            for (const Key* k : found)
                list += (list.empty() ? "" : ", ") + k->fingerprint + " (" +
                        (k->userIds.empty() ? std::string("no user ID") : Printable(k->userIds[0])) + ")";
            std::string refusal = "key ID " + arg + " is ambiguous in " + ringName + ", " +
                                  std::to_string(found.size()) + " keys end in it: " + list +
                                  "; name the key by its full fingerprint (0x and 40 digits), or remove the "
                                  "one you do not want with \"pgp -kr 0xFINGERPRINT " +
                                  ringName + "\"";
            if (!choose) throw Failure{refusal};
            if (!tty_) throw Failure{refusal + " (without a terminal no key is chosen)"};
            Say("Key ID " + arg + " names " + std::to_string(found.size()) + " keys in " + ringName + ":");
            for (size_t i = 0; i < found.size(); ++i)
                Say("  " + std::to_string(i + 1) + ") " + Describe(*found[i]) + ", fingerprint " +
                    FormatFingerprint(found[i]->fingerprint));
            auto answer =
                Ask("Choose a key by number (1-" + std::to_string(found.size()) + "), or Enter for none: ");
            size_t n = 0;
            // At most three digits reach stoul, so it can neither throw nor overflow. "2" picks
            // found[1]; "0", "2x", a bare Enter and end of input all fail the range test below.
            if (answer && !answer->empty() && answer->size() < 4 &&
                answer->find_first_not_of("0123456789") == std::string::npos)
                n = std::stoul(*answer);
            if (n < 1 || n > found.size()) throw Failure{"no key chosen"};
            return *found[n - 1];
        }
        return *found[0];
    }
    // For a user ID the first match in list order is taken; unlike with key IDs, further matches
    // are not looked for.
    for (const auto& k : keys)
        if (KeyMatches(k, arg)) return k;
    throw Failure{"no key with user ID \"" + arg + "\" in " + ringName};
}

std::optional<std::string> Session::Ask(const std::string& question) const {
    std::cerr << Visible(question, true) << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
        // Ends the prompt's line, since no typed newline did, so the next message starts on a line
        // of its own.
        std::cerr << "\n";
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool Session::Confirm(const std::string& question) const {
    if (force()) return true;
    // Puts the hint where it reads well: "Use no pass phrase?" becomes "Use no pass phrase? (y/N)
    // ", while "Overwrite it" becomes "Overwrite it (y/N)? ".
    bool sentence = !question.empty() && (question.back() == '.' || question.back() == '?');
    auto a = Ask(question + (sentence ? " (y/N) " : " (y/N)? "));
    // Only the first character counts, so "yes" agrees, while " y", an empty line and end of input
    // all mean no.
    return a && !a->empty() && (a->front() == 'y' || a->front() == 'Y');
}

bool Session::ConfirmOnTerminal(const std::string& question, const std::string& noTerminal) const {
    if (force()) return true;
    // Without this test Confirm would accept a "y" that comes from a pipe.
    if (!tty_) {
        Say(noTerminal);
        return false;
    }
    return Confirm(question);
}

namespace {
// Why gpg could not make its lock file, from its line about the lock file itself ("error writing to
// '/x/.#lk…': No space left on device"); gpg's line about the lock names no cause.
std::string LockCause(const std::string& err) {
    for (size_t pos = 0; pos < err.size();) {
        size_t end = err.find('\n', pos);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(pos, end - pos);
        pos = end + 1;
        size_t lk = line.find("/.#lk");
        // The search starts at the lock file's name, so a quote and colon earlier in the line are
        // not mistaken for the end of the path; + 3 then steps over "': " to the cause.
        size_t cause = line.find("': ", lk == std::string::npos ? 0 : lk);
        if (line.rfind("gpg: error ", 0) == 0 && lk != std::string::npos && cause != std::string::npos)
            return Printable(line.substr(cause + 3));
    }
    return "the directory is not writable";
}
}  // namespace

std::string RingTrouble(const RunResult& r) {
    // The order is a ranking: all lines are searched for one phrase before the next is tried, so a
    // lock message wins even if gpg printed it after "insert failed".
    for (const char* what :
         {"lock for", "keydb_search", "Permission denied", "error writing keyring", "no writable keyring",
          "insert failed", "No space left", "Read-only file system"}) {
        for (size_t pos = 0; pos < r.err.size();) {
            size_t end = r.err.find('\n', pos);
            if (end == std::string::npos) end = r.err.size();
            std::string line = r.err.substr(pos, end - pos);
            pos = end + 1;
            if (line.rfind("gpg: ", 0) != 0 || line.find(what) == std::string::npos) continue;
            line.erase(0, 5);
            if (line.find("no writable keyring") != std::string::npos)
                return "the ring is not writable (gpg: " + line + ")";
            if (size_t at = line.find(" lock for '"); at != std::string::npos) {
                // " lock for '" is 11 characters long, so `from` is where the path starts. "can't
                // create lock for '/k/r': busy" gives "cannot create lock for /k/r: busy"; if
                // nothing follows the closing quote, LockCause looks for the reason in gpg's other
                // lines.
                size_t from = at + 11, q = line.find('\'', from);
                if (q != std::string::npos)
                    return "cannot create lock for " + line.substr(from, q - from) + ": " +
                           (q + 3 < line.size() ? line.substr(q + 3) : LockCause(r.err));
            }
            return line;
        }
    }
    return "";
}

void PassOnSkipped(const RunResult& r, const std::string& ring) {
    size_t p = r.err.find("skipped PGP-2 keys:");
    if (p == std::string::npos) return;
    size_t end = r.err.find('\n', p);
    // 19 is the length of "skipped PGP-2 keys:", so this keeps the rest of that line, or of the
    // text when no newline follows: "skipped PGP-2 keys: 3" leaves " 3".
    std::string count = r.err.substr(p + 19, end == std::string::npos ? std::string::npos : end - p - 19);
    while (!count.empty() && count.front() == ' ') count.erase(0, 1);
    Say("pgp: " + ring + ": skipped PGP-2 keys: " + count + " (GnuPG does not read version 3 keys)");
}

std::string Session::PassphraseProblem(const RunResult& r) const {
    if (r.Has("BAD_PASSPHRASE")) return "wrong pass phrase";
    // A request for a pass phrase is not a failure in itself. It becomes one if neither PGPPASS
    // nor a terminal could answer it, or if gpg's messages say that none was given.
    bool needed = r.Has("NEED_PASSPHRASE") || r.Has("NEED_PASSPHRASE_SYM") || r.Has("INQUIRE_MAXLEN");
    if (needed && !pgpPass_ && !tty_) return "a pass phrase is needed: run pgp on a terminal or set PGPPASS";
    if (r.err.find("Bad passphrase") != std::string::npos) return "wrong pass phrase";
    if (needed && r.err.find("No passphrase") != std::string::npos) return "no pass phrase given";
    return "";
}

PendingOutput::PendingOutput(const std::string& finalPath) : final_(finalPath) {
    fs::path p(finalPath);
    // For "out/a.txt" the temporary file is "out/.a.txt.pgptmp-XXXXXX/a.txt", and a bare name uses
    // ".". Staying beside the target keeps both on one file system, which rename() in Commit
    // needs.
    std::string dir = p.parent_path().empty() ? "." : p.parent_path().string();
    std::string tmpl = dir + "/." + p.filename().string() + ".pgptmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // Held from before mkdtemp until both names are noted, so that pgp is not stopped between
    // making the directory and recording it for removal.
    HoldSignals hold;
    if (!mkdtemp(buf.data())) throw Failure{"cannot write in " + dir + ": " + std::strerror(errno)};
    dir_ = buf.data();
    temp_ = dir_ + "/" + p.filename().string();
    dirSlot_ = RememberTemp(dir_);
    slot_ = RememberTemp(temp_);
}

PendingOutput::~PendingOutput() {
    if (!done_) unlink(temp_.c_str());
    // Removes only an empty directory, so the file has to go first. After Commit the directory is
    // already gone and this call fails without effect.
    rmdir(dir_.c_str());
    ForgetTemp(slot_);
    ForgetTemp(dirSlot_);
}

void PendingOutput::CreateEmpty() {
    // O_EXCL makes the call fail if the file is already there, so it can be used only once, and
    // before the writer starts.
    int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw Failure{"cannot write " + temp_ + ": " + std::strerror(errno)};
    close(fd);
}

void PendingOutput::Commit() {
    chmod(temp_.c_str(), 0600);  // as the output was always made, whatever gpg's umask gave it
    // Replaces an existing output in one step. If it fails, done_ stays false: the old output
    // remains as it was and the destructor removes the temporary file.
    if (rename(temp_.c_str(), final_.c_str()) != 0)
        throw Failure{"cannot write " + final_ + ": " + std::strerror(errno)};
    done_ = true;
    rmdir(dir_.c_str());
    ForgetTemp(slot_);
    ForgetTemp(dirSlot_);
    slot_ = dirSlot_ = -1;
}

void MayWrite(const Session& s, const std::string& path) {
    struct stat st {};
    // A path that cannot be examined is treated as free; if it cannot be written either, the later
    // write reports that.
    if (stat(path.c_str(), &st) != 0) return;
    // Tested before force(), because a rename cannot put a file in place of a directory, whatever
    // the user agrees to.
    if (S_ISDIR(st.st_mode)) throw Failure{"output " + path + " is a directory"};
    if (s.force()) return;
    if (!s.interactive()) throw Failure{"output file " + path + " already exists (not overwritten)"};
    if (!s.Confirm("Output file " + path + " already exists. Overwrite it"))
        throw Failure{"output file " + path + " not overwritten"};
}

void Say(const std::string& text) {
    std::cerr << Visible(text, true) << "\n";
}

bool IsRegular(const std::string& p) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as one.
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Describe(const Key& k) {
    return "0x" + ShortId(k.keyId) + " " +
           (k.userIds.empty() ? std::string("(no user ID)") : Printable(k.userIds[0]));
}

std::string UnlockNotice(const Key& k) {
    return "You need a pass phrase to unlock your secret key.\nKey for user ID \"" +
           (k.userIds.empty() ? std::string() : Printable(k.userIds[0])) + "\"\n" + std::to_string(k.bits) +
           "-bit key, key ID 0x" + ShortId(k.keyId) + ", created " + FormatDate(k.created);
}

void ForgetSecret(std::string& secret) {
    // clear() alone would only reset the length and leave the bytes in memory, and a plain memset
    // may be optimised away. Just this string is wiped, so each copy of a secret needs its own
    // call.
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void ExpectOperands(const Session& s, size_t min, size_t max, const std::string& usage) {
    size_t n = s.args().operands.size();
    if (n < min || n > max) throw Failure{"usage: pgp " + usage};
}

}  // namespace vurd::pgp
