// -km: the move from an old key to a new one, step by step; each step that changes the rings puts
// them back as they were when it fails.
#include "pgp/key_move/migrate.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>

#include "pgp/base/files.h"
#include "pgp/base/text.h"
#include "pgp/engines/gpg1.h"
#include "pgp/engines/rings.h"
#include "pgp/key_commands/key_commands.h"
#include "pgp/key_server/lookup.h"
#include "pgp/listing/listing.h"
#include "pgp/packets/key_blocks.h"
#include "pgp/report/report.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

std::string WeaknessWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
        std::string text = w;
        if (w.rfind("rsa=", 0) == 0) text = "RSA of " + w.substr(4) + " bits (2048 at least today)";
        if (w.rfind("dsa=", 0) == 0) text = "DSA of " + w.substr(4) + " bits (2048 at least today)";
        if (w == "v3") text = "a PGP 2.x key (MD5 fingerprint and self-signature, IDEA)";
        if (w == "selfsig=md5") text = "its self-signatures use MD5";
        if (w == "selfsig=sha1") text = "its self-signatures use SHA-1";
        if (w == "expired") text = "it has expired";
        out += (out.empty() ? "" : ", ") + text;
    }
    return out;
}

namespace {

std::string KeyBlockText(const Key& k) {
    std::string text = "  " + KeyLine(k) + "\n";
    for (size_t i = 1; i < k.userIds.size(); ++i)
        text += std::string(31, ' ') + Printable(k.userIds[i]) + "\n";
    return text + "          Key fingerprint =  " + FormatFingerprint(k.fingerprint) + "\n";
}

// Lines of text longer than `width` broken at blanks (lines that begin with a blank are kept).
std::string Wrapped(const std::string& text, size_t width) {
    std::string out;
    for (std::string_view view : Lines(text)) {
        std::string line(view);
        while (line.size() > width && line[0] != ' ') {
            size_t cut = line.rfind(' ', width);
            if (cut == std::string::npos || cut == 0) break;
            out += line.substr(0, cut) + "\n";
            line.erase(0, cut + 1);
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

std::string TransitionStatement(const TransitionFacts& f) {
    std::vector<std::string> weak = Weaknesses(f.oldKey);
    std::string t = "Key transition statement, " + f.date + "\n\n";
    t += "I am moving from my old key to a new one";
    t += weak.empty() ? ".\n" : ": the old key is weak today: " + WeaknessWords(weak) + ".\n";
    t += "\nThe old key:\n" + KeyBlockText(f.oldKey) + "\nThe new key:\n" + KeyBlockText(f.newKey) + "\n";
    if (f.newCertifiedByOld) t += "The new key is certified by the old one.\n";
    if (f.oldCertifiedByNew) t += "The old key is certified by the new one.\n";
    if (f.oldSigFile.empty())
        t += "This statement is signed by the new key (it is clear-signed) only: the old key has expired and "
             "can no longer sign.\n";
    else
        t += "This statement is signed by the new key (it is clear-signed), and by the old key: " +
             f.oldSigFile + " is the old key's signature of this whole file.\n";
    t += "The new key is in the file " + f.keyFile;
    t += f.keyServer.empty() ? ".\n" : " and on the key server " + f.keyServer + ".\n";
    t += "\nPlease use the new key from now on. I keep the old key to read old mail.\n";
    return Wrapped(t, 72);
}

namespace {

enum class Step { kNewKey, kCertifyNew, kCertifyOld, kStatement, kExport, kSend, kRevocation, kEnd };
const char* const kStepNames[] = {"newkey", "certify-new", "certify-old", "statement",
                                  "export", "send",        "revocation"};

// The steps' states, reported in order: a step passed over is reported "skipped".
class Steps {
  public:
    void Mark(Step step, const std::string& state) {
        while (next_ < static_cast<int>(step)) Put(next_, "skipped");
        if (step != Step::kEnd && next_ == static_cast<int>(step)) Put(next_, state);
    }
    void Close() { Mark(Step::kEnd, ""); }
    const std::vector<std::string>& done() const { return done_; }

  private:
    void Put(int& n, const std::string& state) {
        Report({"migration", kStepNames[n], state});
        if (state == "done") done_.push_back(kStepNames[n]);
        ++n;
    }
    int next_ = 0;
    std::vector<std::string> done_;
};

// The ring files (and their trust databases) as they were before a step, and the names in the home's
// private-keys-v1.d and openpgp-revocs.d: Restore() puts the files back and removes the secret keys
// (and gpg's revocation certificates for them) that the step made.
class RingSnapshot {
  public:
    RingSnapshot(const std::vector<std::string>& rings, const std::string& home)
        : dirs_{home + "/private-keys-v1.d", home + "/openpgp-revocs.d"} {
        for (const auto& r : rings)
            for (const std::string& f : {r, TrustDbFor(r), Trust1DbFor(r)}) {
                bool there = IsRegular(f);
                files_.push_back({f, there, there ? ReadWholeFile(f) : ""});
            }
        for (const auto& d : dirs_) names_.push_back(Names(d));
    }
    void Restore() const {
        for (const auto& f : files_) {
            bool there = IsRegular(f.path);
            if (!f.existed) {
                if (there) unlink(f.path.c_str());
                continue;
            }
            if (there && ReadWholeFile(f.path) == f.data) continue;
            ReplacingFile out(f.path);
            out.Write(f.data);
            if (!out.Commit(true)) Say("pgp: cannot put " + f.path + " back as it was");
        }
        for (size_t i = 0; i < dirs_.size(); ++i)
            for (const auto& n : Names(dirs_[i]))
                if (!names_[i].count(n)) unlink((dirs_[i] + "/" + n).c_str());
    }

  private:
    static std::set<std::string> Names(const std::string& dir) {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
        return names;
    }
    struct File {
        std::string path;
        bool existed;
        std::string data;
    };
    std::vector<File> files_;
    std::vector<std::string> dirs_;
    std::vector<std::set<std::string>> names_;
};

// Everything the move knows; pass phrases are wiped when it ends.
struct Move {
    explicit Move(Session& session) : s(session) {}
    Move(const Move&) = delete;
    Move& operator=(const Move&) = delete;
    Session& s;
    std::string pub, sec, dir;
    Key old;
    std::vector<std::string> uids;
    NewKeyKind kind = NewKeyKind::kRsa3072;
    std::optional<std::string> newPass, oldPass;  // asked by pgp on a terminal
    Key made;
    bool newCertified = false, oldCertified = false, send = false;
    std::string server, statement, oldSig, keyFile;
    Steps steps;
    ~Move() {
        if (newPass) ForgetSecret(*newPass);
        if (oldPass) ForgetSecret(*oldPass);
    }
    bool oldV3() const { return IsV3(old); }
    std::string File(const std::string& name) const { return dir + "/" + name; }
};

bool WrongPass(const Session& s, const RunResult& r) {
    return r.Has("BAD_PASSPHRASE") || s.PassphraseProblem(r) == "wrong pass phrase";
}

// A gpg run that needs the old key: on a terminal pgp names the key and asks its pass phrase (up to
// three tries, then it is kept for the later steps); else PGPPASS, or gpg1/gpg as they are.
RunResult WithOldKey(Move& m, const std::function<RunResult(const std::optional<std::string>&)>& run) {
    if (!m.s.AsksPassphrase() || m.oldPass) return run(m.oldPass);
    Say(UnlockNotice(m.old));
    RunResult r;
    for (int tries = 0; tries < 3; ++tries) {
        if (tries > 0)
            Say("Wrong pass phrase; try again (" + std::to_string(3 - tries) +
                (tries == 2 ? " try" : " tries") + " left).");
        auto pass = m.s.AskPassphrase("Enter pass phrase: ");
        if (!pass) throw Failure{"no pass phrase given for the old key", "no-passphrase"};
        r = run(pass);
        if (!WrongPass(m.s, r)) {
            m.oldPass = std::move(pass);
            return r;
        }
        ForgetSecret(*pass);
    }
    return r;
}

// gpg1's options for a run pgp answers itself: nothing of gpg1's goes to the terminal (its key
// listings, its notes about the pass phrase), in batch mode unless told otherwise (its revocations
// need the questions), and the pass phrase on a pipe when pgp asked it.
std::vector<std::string> Gpg1Quiet(const std::optional<std::string>& pass, std::vector<std::string> extra,
                                   bool batch = true) {
    if (pass) extra.insert(extra.begin(), {"--passphrase-fd", "{PASSFD}"});
    extra.insert(extra.begin(), "--no-tty");
    if (batch) extra.insert(extra.begin(), "--batch");
    return extra;
}
// A run with the pass phrase pgp holds (none: PGPPASS, or gpg as it is); what gpg writes on its
// standard output (key listings) is not shown.
RunRequest WithPass(const std::optional<std::string>& pass) {
    RunRequest req;
    req.passphrase = pass;
    req.captureStdout = true;
    return req;
}

void FailStep(const Move& m, const RunResult& r, const std::string& what) {
    if (WrongPass(m.s, r)) throw Failure{what + ": wrong pass phrase", "bad-passphrase"};
    std::string pass = m.s.PassphraseProblem(r);
    if (!pass.empty()) throw Failure{what + ": " + pass, "no-passphrase"};
    std::string said = r.LastMessage();
    throw Failure{what + (said.empty() ? "" : ": " + Printable(said))};
}

const Key& FindKey(const std::vector<Key>& keys, const std::string& fpr, const std::string& ring) {
    for (const auto& k : keys)
        if (k.fingerprint == fpr) return k;
    throw Failure{"key " + fpr + " is not in " + ring};
}

}  // namespace

namespace {

// ---- the dialogue before anything is made ----

// The new key's user IDs: each of the old key's shown, Enter keeps it, a new text replaces it, "-"
// leaves it out; at least one.
std::vector<std::string> AskUserIds(const Session& s, const Key& old) {
    std::vector<std::string> uids;
    Say("The new key's user IDs, proposed from the old key's: Enter keeps one, or type a new one; \"-\" "
        "leaves it out.");
    auto blank = [](const std::string& t) { return t.find_first_not_of(" \t") == std::string::npos; };
    for (const auto& uid : old.userIds) {
        auto a = s.Ask("User ID \"" + Printable(uid) + "\": ");
        if (!a || blank(*a))
            uids.push_back(uid);
        else if (*a != "-")
            uids.push_back(*a);
    }
    while (uids.empty()) {
        auto a = s.Ask("Enter a user ID for the new key, e.g. Name <mail@example.org>: ");
        if (!a) throw Failure{"no user ID given: no key made"};
        if (!blank(*a)) uids.push_back(*a);
    }
    return uids;
}

NewKeyKind AskKind(const Session& s, bool oldV3) {
    Say("Kind of the new key:\n  1) RSA 3072 bits (default: read by every OpenPGP program, GnuPG 1.4 too)\n"
        "  2) RSA 4096 bits\n  3) Ed25519, with Curve25519 for encryption (GnuPG 1.4 cannot read it)");
    while (true) {
        auto a = s.Ask("Your choice (1, 2 or 3; Enter for 1): ");
        if (!a || a->empty() || *a == "1") return NewKeyKind::kRsa3072;
        if (*a == "2") return NewKeyKind::kRsa4096;
        if (*a == "3") {
            if (oldV3)
                Say("Note: your PGP 2.x correspondents' GnuPG 1.4 cannot read an Ed25519 key, and the old "
                    "key "
                    "cannot certify it.");
            return NewKeyKind::kEd25519;
        }
    }
}

// ---- the steps ----

void MakeNewKey(Move& m) {
    const bool ed = m.kind == NewKeyKind::kEd25519;
    const std::string primary = ed ? "ed25519" : m.kind == NewKeyKind::kRsa4096 ? "rsa4096" : "rsa3072";
    const std::string sub = ed ? "cv25519" : primary;
    Say("Making the new key (" + primary + ", encryption subkey " + sub + ")...");
    RunResult r = m.s.GenerateKey(
        {m.pub}, {"--yes", "--quick-generate-key", "--", m.uids[0], primary, "sign,cert", "never"},
        WithPass(m.newPass));
    auto created = r.Find("KEY_CREATED");
    if (!created) FailStep(m, r, "making the new key failed");
    std::string fpr = created->substr(created->find(' ') + 1);
    for (size_t i = 1; i < m.uids.size(); ++i) {
        RunResult u = m.s.Gpg({m.pub}, {"--quick-add-uid", "--", fpr, m.uids[i]}, WithPass(m.newPass));
        if (u.exitCode != 0) FailStep(m, u, "adding the user ID \"" + Printable(m.uids[i]) + "\" failed");
    }
    RunResult k =
        m.s.GenerateKey({m.pub}, {"--quick-add-key", "--", fpr, sub, "encr", "never"}, WithPass(m.newPass));
    if (!k.Has("KEY_CREATED")) FailStep(m, k, "making the new key's encryption subkey failed");
    // One's own keys are in both rings, ultimately trusted in both.
    RunResult i = ImportKeys(m.s, m.sec, ExportKey(m.s, m.pub, fpr, false, true));
    if (!i.Has("IMPORT_OK")) FailStep(m, i, "the new key could not be put into " + m.sec);
    RunRequest trust;
    trust.stdinData = fpr + ":6:\n";
    m.s.Gpg({m.sec}, {"--import-ownertrust"}, trust);
    const std::vector<Key> keys = m.s.ListRing(m.pub, false);
    m.made = FindKey(keys, fpr, m.pub);
    Report({"newkey", ReportKeyId(fpr), fpr, m.uids[0]});
    Say("New key made: " + Describe(m.made) + ", fingerprint " + FormatFingerprint(fpr));
}

// The number of certifications by `signer` on the key in the ring.
size_t CertificationsBy(const Move& m, const std::string& fpr, const std::string& signerId) {
    size_t n = 0;
    const std::vector<Key> keys = m.s.ListRing(m.pub, false);
    for (const auto& sig : FindKey(keys, fpr, m.pub).sigs) n += sig.signerKeyId == signerId;
    return n;
}

// The new key certified by the old one: gpg1 for a PGP 2.x key (it makes a certification that gpg 2
// keeps on import), gpg for a newer one. The secret ring's copy of the new key gets it too.
bool CertifyNew(Move& m) {
    const std::string fpr = m.made.fingerprint;
    if (m.oldV3() && m.kind == NewKeyKind::kEd25519) {
        Say("The new key is not certified by the old one: GnuPG 1.4, which PGP 2.x keys need, cannot read "
            "Ed25519 keys.");
        return false;
    }
    if (m.old.expired) {
        Say("The new key is not certified by the old one: the old key has expired, and an expired key "
            "certifies nothing.");
        return false;
    }
    size_t before = CertificationsBy(m, fpr, m.old.keyId);
    RunResult r = WithOldKey(m, [&](const std::optional<std::string>& pass) {
        if (m.oldV3()) {
            RunRequest req = WithPass(pass);
            req.commandData = "y\ny\ny\ny\n";  // sign all user IDs? sign them?
            return m.s.Gpg1({m.pub},
                            Gpg1Quiet(pass, {"--command-fd", "{CMDFD}", "--local-user", m.old.keyId,
                                             "--edit-key", fpr, "sign", "save"}),
                            req);
        }
        return m.s.Gpg({m.pub, m.sec},
                       {"--yes", "--local-user", m.old.fingerprint, "--quick-sign-key", "--", fpr},
                       WithPass(pass));
    });
    if (CertificationsBy(m, fpr, m.old.keyId) <= before)
        FailStep(m, r, "certifying the new key with the old one failed");
    ImportKeys(m.s, m.sec, ExportKey(m.s, m.pub, fpr, false, true));
    Say("The new key is certified by the old key " + Describe(m.old) + ".");
    return true;
}

// The old key certified by the new one (gpg); gpg 2 cannot hold a PGP 2.x key, so such a key is not.
bool CertifyOld(Move& m) {
    if (m.oldV3()) {
        Say("The old key is not certified by the new one: GnuPG 2 cannot hold a PGP 2.x key, and GnuPG 1.4 "
            "would need a copy of the new secret key outside gpg-agent.");
        return false;
    }
    if (m.old.expired) {
        Say("The old key is not certified by the new one: gpg certifies no expired key.");
        return false;
    }
    size_t before = CertificationsBy(m, m.old.fingerprint, m.made.keyId);
    RunRequest quiet = WithPass(m.newPass);
    RunResult r = m.s.Gpg(
        {m.pub, m.sec},
        {"--yes", "--local-user", m.made.fingerprint, "--quick-sign-key", "--", m.old.fingerprint}, quiet);
    if (CertificationsBy(m, m.old.fingerprint, m.made.keyId) <= before)
        FailStep(m, r, "certifying the old key with the new one failed");
    ImportKeys(m.s, m.sec, ExportKey(m.s, m.pub, m.old.fingerprint, false, true));
    Say("The old key is certified by the new key.");
    return true;
}

// A file written by gpg or gpg1 under a temporary name and put in place when `make` succeeded.
void WriteThrough(Move& m, const std::string& path, const std::function<RunResult(const std::string&)>& make,
                  const std::string& what) {
    MayWrite(m.s, path);
    PendingOutput out(path);
    RunResult r = make(out.temp());
    if (r.exitCode != 0 || !IsRegular(out.temp())) FailStep(m, r, what + " failed");
    out.Commit();
    ReportWrote(path);
    Say("Written: " + path);
}

// The statement, clear-signed by the new key (gpg), and the old key's detached signature of it
// (gpg1 in PGP 2.x's form for a PGP 2.x key), so that each kind of correspondent checks it with the
// key they have.
void SignWithOldKey(Move& m);
void WriteStatement(Move& m) {
    const std::string name = "transition-" + ReportKeyId(m.made.keyId) + ".txt";
    m.statement = m.File(name);
    m.oldSig = m.old.expired ? "" : m.statement + ".asc";
    m.keyFile = m.File("key-" + ReportKeyId(m.made.keyId) + ".asc");
    TransitionFacts f{m.old,
                      m.made,
                      ReportDate(static_cast<int64_t>(std::time(nullptr))),
                      fs::path(m.keyFile).filename().string(),
                      m.oldSig.empty() ? "" : fs::path(m.oldSig).filename().string(),
                      m.send ? m.server : "",
                      m.newCertified,
                      m.oldCertified};
    PendingOutput text(m.File("." + name));
    {
        ReplacingFile plain(text.temp());
        plain.Write(TransitionStatement(f));
        if (!plain.Commit(false)) throw Failure{"cannot write the statement in " + m.dir};
    }
    WriteThrough(
        m, m.statement,
        [&](const std::string& out) {
            return m.s.Gpg({m.pub},
                           {"--yes", "--local-user", m.made.fingerprint, "--output", out, "--clearsign", "--",
                            text.temp()},
                           WithPass(m.newPass));
        },
        "signing the statement with the new key");
    if (m.oldSig.empty())
        Say("The statement is not signed by the old key: it has expired, and gpg signs nothing with an "
            "expired key.");
    else
        SignWithOldKey(m);
}

// The old key's detached, armored signature of the whole statement file.
void SignWithOldKey(Move& m) {
    WriteThrough(
        m, m.oldSig,
        [&](const std::string& out) {
            return WithOldKey(m, [&](const std::optional<std::string>& pass) {
                std::vector<std::string> sign = {
                    "--yes",         "--local-user", m.oldV3() ? m.old.keyId : m.old.fingerprint,
                    "--armor",       "--output",     out,
                    "--detach-sign", "--",           m.statement};
                if (m.oldV3()) {
                    sign.insert(sign.begin(), "--pgp2");
                    return m.s.Gpg1({m.pub}, Gpg1Quiet(pass, sign), WithPass(pass));
                }
                return m.s.Gpg({m.pub}, sign, WithPass(pass));
            });
        },
        "signing the statement with the old key");
}

void ExportNewKey(Move& m) {
    std::string data = ExportKey(m.s, m.pub, m.made.fingerprint, true, false);
    MayWrite(m.s, m.keyFile);
    PendingOutput out(m.keyFile);
    {
        ReplacingFile f(out.temp());
        f.Write(data);
        if (!f.Commit(true)) throw Failure{"cannot write " + m.keyFile};
    }
    out.Commit();
    ReportWrote(m.keyFile);
    Say("The new key with its certifications is in " + m.keyFile);
}

// The exported key goes to the key server through the key-server client's own kind of home.
void SendNewKey(Move& m) {
    try {
        SendKey(m.s, m.server, ReadWholeFile(m.keyFile), m.made.fingerprint, "the new key was not sent");
    } catch (const Failure& f) {
        throw Failure{f.message + "; the statement names that key server: send the key file there yourself",
                      f.reason};
    }
    Say("The new key was sent to " + m.server + ".");
}

// A revocation of the old key (reason: superseded by the new key), kept in a file: gpg's (or gpg1's)
// questions answered on the command pipe.
void WriteRevocation(Move& m, const std::string& path) {
    WriteThrough(
        m, path,
        [&](const std::string& out) {
            return WithOldKey(m, [&](const std::optional<std::string>& pass) {
                RunRequest req = WithPass(pass);
                req.commandData = "y\n2\nSuperseded by " + ReportKeyId(m.made.keyId) + "\n\ny\n";
                std::vector<std::string> args = {"--command-fd", "{CMDFD}", "--yes",        "--armor",
                                                 "--output",     out,       "--gen-revoke", "--"};
                args.push_back(m.oldV3() ? m.old.keyId : m.old.fingerprint);
                if (m.oldV3()) return m.s.Gpg1({m.pub}, Gpg1Quiet(pass, args, false), req, false);
                args.insert(args.begin(), "--no-tty");
                if (pass || std::getenv("PGPPASS")) {
                    args.insert(args.begin(), {"--passphrase-fd", "{PASSFD}"});
                    if (!pass) req.passphrase = std::getenv("PGPPASS");
                }
                return m.s.Gpg({m.pub}, args, req, false);
            });
        },
        "making the revocation of the old key");
    Say("The revocation of the old key is kept in " + path +
        ": it is not added to your rings nor published. Import and publish it only when you give the old key "
        "up.");
}

// Runs one step and reports its state; a step that changes the rings puts them back when it fails.
void RunStep(Move& m, Step step, bool changesRings, const std::function<bool()>& run) {
    std::optional<RingSnapshot> before;
    if (changesRings) before.emplace(std::vector<std::string>{m.pub, m.sec}, m.s.env().gnupgHome);
    try {
        m.steps.Mark(step, run() ? "done" : "skipped");
    } catch (const Failure&) {
        if (before) before->Restore();
        m.steps.Mark(step, "failed");
        throw;
    }
}

// A question answered only on a terminal, never by +force=on; no otherwise.
bool AskOnTerminal(const Session& s, const std::string& question) {
    if (!s.interactive()) return false;
    auto a = s.Ask(question + " (y/N) ");
    return a && !a->empty() && (a->front() == 'y' || a->front() == 'Y');
}

void RunSteps(Move& m) {
    RunStep(m, Step::kNewKey, true, [&] {
        MakeNewKey(m);
        return true;
    });
    RunStep(m, Step::kCertifyNew, true, [&] { return m.newCertified = CertifyNew(m); });
    RunStep(m, Step::kCertifyOld, true, [&] { return m.oldCertified = CertifyOld(m); });
    // Asked before the statement is written, so that it can name the key server.
    m.send = AskOnTerminal(m.s, "Send the new key to the key server " + m.server + "?");
    RunStep(m, Step::kStatement, false, [&] {
        WriteStatement(m);
        return true;
    });
    RunStep(m, Step::kExport, false, [&] {
        ExportNewKey(m);
        return true;
    });
    if (m.send)
        RunStep(m, Step::kSend, false, [&] {
            SendNewKey(m);
            return true;
        });
    else
        m.steps.Mark(Step::kSend, "declined");
    std::string revocation = m.File("revoke-" + ReportKeyId(m.old.keyId) + ".asc");
    if (m.s.Confirm("Make a revocation of the old key (reason: superseded) and keep it in " + revocation +
                    "?"))
        RunStep(m, Step::kRevocation, false, [&] {
            WriteRevocation(m, revocation);
            return true;
        });
    else
        m.steps.Mark(Step::kRevocation, "declined");
}

// The old key: one's own (its secret key is here), not revoked, and gpg1 there for a PGP 2.x key.
void CheckOldKey(const Move& m) {
    bool own = false;
    if (IsV3(m.old)) {
        if (!HaveGpg1()) throw Failure{NeedGpg1("moving from the PGP 2.x key " + Describe(m.old))};
        for (const auto& ring : {m.sec, m.pub})
            if (IsRegular(ring))
                for (const auto& e : ScanKeys(ReadWholeFile(ring)))
                    own = own || (e.secret && e.keyId == m.old.keyId);
    } else {
        own = HasSecretKey(m.s, m.pub, m.old.fingerprint);
    }
    if (!own)
        throw Failure{
            "key " + Describe(m.old) +
                " is not your own (its secret key is not here): only your own key can be moved from",
            "no-secret-key"};
    if (m.old.revoked)
        throw Failure{"key " + Describe(m.old) + " is revoked: it can no longer certify a new key"};
}

void SayOldKey(const Key& old) {
    Say("Moving from your key " + Describe(old) + ", fingerprint " + FormatFingerprint(old.fingerprint));
    std::vector<std::string> weak = Weaknesses(old);
    if (!weak.empty()) Say("It is weak today: " + WeaknessWords(weak) + ".");
}

void SayOutcome(const Move& m) {
    std::string done;
    for (const auto& d : m.steps.done()) done += (done.empty() ? "" : ", ") + d;
    Say("Steps done: " + (done.empty() ? std::string("none") : done) + ".");
}

}  // namespace

int KeyMove(Session& s) {
    ExpectOperands(s, 1, 1, "-km 0xOLDKEY");
    Move m(s);
    m.pub = s.env().pubRing();
    m.sec = s.env().secRing();
    for (const auto& ring : {m.pub, m.sec}) {
        if (std::string problem = CheckRingFile(ring, true); !problem.empty()) throw Failure{problem};
        RefuseDamagedRing(s, ring);
    }
    std::vector<Key> keys = s.ListRing(m.pub, false);
    m.old = s.Resolve(keys, s.args().operands[0], m.pub);
    CheckOldKey(m);
    m.dir = fs::path(Absolute(m.pub)).parent_path().string();
    SayOldKey(m.old);
    m.uids = AskUserIds(s, m.old);
    m.kind = AskKind(s, IsV3(m.old));
    if (s.AsksPassphrase()) {
        Say("The new key's pass phrase:");
        m.newPass = s.AskNewPassphrase();
        if (!m.newPass) throw Failure{"no pass phrase given: no key made", "no-passphrase"};
    }
    m.server = KeyServerOf(s);
    try {
        RunSteps(m);
    } catch (const Failure&) {
        m.steps.Close();
        SayOutcome(m);
        Say("The rings are as they were before the step that failed.");
        throw;
    }
    SayOutcome(m);
    if (!Reporting())
        Say("To sign with the new key from now on, set MyName = \"" + ReportKeyId(m.made.keyId) + "\" in " +
            s.env().pgpDir + "/config.txt.");
    return 0;
}

}  // namespace vurd::pgp
