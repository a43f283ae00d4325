/*
 * Holds the dialogue between a command and the user, on top of the engine that runs gpg. Prompts
 * and questions go to standard error and answers come from standard input; refusals leave as a
 * thrown Failure, some with a short code. GpgUnlocking asks for the pass phrase, runs gpg and
 * reads the status lines to decide on another try. It leaves the number of tries in tries_, which
 * PassphraseProblem reports, so that text fits only the result of the latest GpgUnlocking call.
 */
#include "pgp/session/session.h"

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

#include "pgp/base/cleanup.h"
#include "pgp/base/files.h"
#include "pgp/base/text.h"
#include "pgp/base/visible.h"
#include "pgp/engines/status_codes.h"
#include "pgp/listing/listing.h"
#include "pgp/packets/packet.h"

namespace vurd::pgp {

namespace fs = std::filesystem;

Session::Session(Environment env, Config cfg, Args args)
    : Engine(std::move(env), std::move(cfg)), args_(std::move(args)) {}

// Under force, Confirm and ConfirmOnTerminal answer yes and MayWrite lets an existing file be
// replaced. It does not answer Ask, so a pick among several keys in Resolve still needs the user.
bool Session::force() const {
    return SettingOn(args_, "force") || SettingOn(args_, "batchmode");
}

RunResult Session::GpgUnlocking(const std::vector<std::string>& rings, const std::vector<std::string>& extra,
                                const Key* key, const RunRequest& request) const {
    // Without a key, or when no pass phrase is asked on the terminal, gpg runs with the request
    // unchanged; the retry loop below still covers a null key on a terminal.
    bool ask = key && AsksPassphrase();
    if (ask) Say(UnlockNotice(*key));
    bool empty = false;  // an empty answer that does not unlock the key counts as a wrong one
    auto attempt = [&] {
        if (!ask) return Gpg(rings, extra, request);
        auto pass = AskPassphrase("Enter pass phrase: ");
        if (!pass) throw Failure{"no pass phrase given", "no-passphrase"};
        empty = pass->empty();
        // Each attempt works on its own copy of the caller's request, so a refused pass phrase is
        // not carried into the next one.
        RunRequest withPass = request;
        withPass.passphrase = *pass;
        ForgetSecret(*pass);
        RunResult result = Gpg(rings, extra, withPass);  // Gpg wipes its own copy
        ForgetSecret(*withPass.passphrase);
        return result;
    };
    tries_ = 1;
    RunResult r = attempt();
    // A missing or cancelled pass phrase is not "wrong", so it ends the loop instead of asking
    // again. After an empty answer, a plain failure is enough, whatever the status lines say.
    auto wrong = [&] {
        return PassphraseCode(r) == "bad-passphrase" || (empty && (r.exitCode != 0 || r.Has("FAILURE")));
    };
    // The first attempt is already counted. After it tries_ is 1 and the notice says 2 tries left;
    // after the second it is 2 and says 1 try left; a third failure leaves 3, and r goes back as
    // it is. With PGPPASS set there is no second round, as the same phrase would be given again.
    for (; tries_ < 3 && AsksPassphrase() && wrong(); ++tries_) {
        Say("Wrong pass phrase; try again (" + std::to_string(3 - tries_) +
            (tries_ == 2 ? " try" : " tries") + " left).");
        r = attempt();
    }
    return r;
}

std::optional<std::string> Session::AskPassphrase(const std::string& prompt) const {
    // Echo goes off before the question appears, so nothing typed after it is shown; what was typed
    // before the question is dropped, it was not meant as the pass phrase.
    struct termios old {};
    // Fails when standard input is no terminal; the phrase is then read the same way, with no mode
    // to change or restore.
    bool quiet = tcgetattr(0, &old) == 0;
    if (quiet) {
        struct termios noEcho = old;
        noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // Hands over the address of a local variable, so it must be cleared with nullptr before
        // this function returns.
        RememberTerminalMode(&old);
        tcsetattr(0, TCSAFLUSH, &noEcho);
    }
    std::cerr << prompt << std::flush;
    char buf[1024];
    size_t n = 0;
    bool ended = false, tooLong = false;
    while (true) {
        char c = 0;
        // One byte at a time, so nothing after the newline is taken from the input that later
        // questions read.
        ssize_t got = read(0, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // End of input counts as no answer only when nothing was typed; a last line without a
            // newline is still accepted.
            ended = n == 0;
            break;
        }
        if (c == '\n') break;
        // Bytes past the 1024th are dropped but still read up to the newline, or the rest of the
        // line would be taken as the next answer.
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
    // An empty line gives an empty string, not nullopt; callers rely on the difference between
    // "nothing typed" and "input ended".
    if (!ended && !tooLong) out.emplace(buf, n);
    // Must come before the throw below, so that the buffer is wiped on that way out too.
    explicit_bzero(buf, sizeof buf);
    if (tooLong)
        throw Failure{"the pass phrase is longer than " + std::to_string(sizeof buf) + " characters"};
    return out;
}

// End of input at either prompt gives nullopt, with the first entry wiped. Two differing entries,
// or a refused empty one, start over from the first prompt.
std::optional<std::string> Session::AskNewPassphrase() const {
    while (true) {
        auto first = AskPassphrase("Enter pass phrase: ");
        if (!first) return std::nullopt;
        auto second = AskPassphrase("Enter same pass phrase again: ");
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
        if (first->empty() && !Confirm("Use no pass phrase?")) continue;
        return first;
    }
}

std::optional<Key> Session::DefaultSigner() const {
    std::string sec = env_.secRing();
    if (!IsRegular(sec)) return std::nullopt;
    for (const Key& k : ListRing(sec, true))
        if (k.secret) return k;
    return std::nullopt;
}

// The result points into `keys`, so that vector must outlive it and stay unchanged meanwhile. An
// argument starting with 0x is always read as hex, never as part of a user ID.
const Key& Session::Resolve(const std::vector<Key>& keys, const std::string& id, const std::string& ringName,
                            bool choose) const {
    std::string arg = id;
    while (!arg.empty() && arg.front() == ' ') arg.erase(0, 1);
    while (!arg.empty() && arg.back() == ' ') arg.pop_back();
    if (arg.empty()) throw Failure{"no key named (empty key ID)"};
    if (arg.size() >= 2 && arg[0] == '0' && (arg[1] == 'x' || arg[1] == 'X')) {
        std::string hex = Upper(arg.substr(2));
        if (hex.empty()) throw Failure{"\"0x\" with no key ID after it: no key was chosen"};
        if (!IsHex(hex)) throw Failure{"bad key ID " + arg + ": not hexadecimal"};
        if (hex.size() != 6 && hex.size() != 8 && hex.size() != 16 && hex.size() != 40)
            throw Failure{"bad key ID " + arg + ": give 6, 8, 16 or 40 hex digits"};
        std::vector<const Key*> found;
        for (const auto& k : keys) {
            // Only 40 digits are compared with the fingerprint; shorter IDs are compared with the
            // end of the key ID. For 0x345678 and key ID ABCDEF0012345678, the comparison starts
            // at 16 - 6 = 10 and matches. The size test keeps that subtraction from wrapping
            // around on a shorter value.
            const std::string& whole = hex.size() == 40 ? k.fingerprint : k.keyId;
            if (whole.size() >= hex.size() &&
                Upper(whole).compare(whole.size() - hex.size(), hex.size(), hex) == 0)
                found.push_back(&k);
        }
        if (found.empty()) throw Failure{"key " + arg + " not found in " + ringName, "no-such-key"};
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
            // At most three digits, so stoul can neither throw nor overflow. Any other answer
            // leaves n at 0, which is refused below like a number past the list.
            if (answer && !answer->empty() && answer->size() < 4 &&
                answer->find_first_not_of("0123456789") == std::string::npos)
                n = std::stoul(*answer);
            if (n < 1 || n > found.size()) throw Failure{"no key chosen"};
            return *found[n - 1];
        }
        return *found[0];
    }
    // User ID text is not checked for ambiguity: the first match in ring order wins.
    for (const auto& k : keys)
        if (KeyMatches(k, arg)) return k;
    throw Failure{"no key with user ID \"" + arg + "\" in " + ringName, "no-such-key"};
}

std::optional<std::string> Session::Ask(const std::string& question) const {
    std::cerr << Visible(question, true) << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) {
        // No Enter was typed to end the prompt's line, so it is ended here.
        std::cerr << "\n";
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool Session::Confirm(const std::string& question) const {
    if (force()) return true;
    // Places the question mark: "Use no pass phrase?" gets " (y/N) " after it, while "Overwrite
    // it" becomes "Overwrite it (y/N)? ".
    bool sentence = !question.empty() && (question.back() == '.' || question.back() == '?');
    auto a = Ask(question + (sentence ? " (y/N) " : " (y/N)? "));
    return a && !a->empty() && (a->front() == 'y' || a->front() == 'Y');
}

bool Session::ConfirmOnTerminal(const std::string& question, const std::string& noTerminal) const {
    if (force()) return true;
    // Checked before Confirm, which would otherwise accept a "y" from piped input.
    if (!tty_) {
        Say(noTerminal);
        return false;
    }
    return Confirm(question);
}

namespace {
// What the status lines say of the pass phrase: BAD_PASSPHRASE (gpg1) or gpg-agent's error code
// for a wrong one; MISSING_PASSPHRASE or a cancelled or empty entry for none given.
enum class PassphraseStatus { kNone, kWrong, kMissing, kNeeded };
// The order decides when several status lines are present. A phrase that nobody can supply comes
// first, and missing goes before wrong, so a cancelled entry is not retried even if a bad one was
// reported as well.
PassphraseStatus ReadPassphraseStatus(const RunResult& r, bool canAsk) {
    using namespace gpg_error;
    bool needed = r.Has("NEED_PASSPHRASE") || r.Has("NEED_PASSPHRASE_SYM") || r.Has("INQUIRE_MAXLEN");
    if (needed && !canAsk) return PassphraseStatus::kNeeded;
    if (r.Has("MISSING_PASSPHRASE") || HasErrorCode(r, kNoPassphrase) || HasErrorCode(r, kCanceled) ||
        HasErrorCode(r, kFullyCanceled))
        return PassphraseStatus::kMissing;
    if (r.Has("BAD_PASSPHRASE") || HasErrorCode(r, kBadPassphrase)) return PassphraseStatus::kWrong;
    return PassphraseStatus::kNone;
}
}  // namespace

std::string Session::PassphraseProblem(const RunResult& r) const {
    switch (ReadPassphraseStatus(r, pgpPass_ || tty_)) {
        case PassphraseStatus::kWrong:
            return "wrong pass phrase (" + std::to_string(tries_) + (tries_ == 1 ? " try)" : " tries)");
        case PassphraseStatus::kMissing:
            return "no pass phrase given";
        case PassphraseStatus::kNeeded:
            return "a pass phrase is needed: run pgp on a terminal or set PGPPASS";
        case PassphraseStatus::kNone:
            break;
    }
    return "";
}

// Also steers the retry loop in GpgUnlocking, which goes on only for "bad-passphrase". Missing and
// needed share one code here, though PassphraseProblem words them differently.
std::string Session::PassphraseCode(const RunResult& r) const {
    switch (ReadPassphraseStatus(r, pgpPass_ || tty_)) {
        case PassphraseStatus::kWrong:
            return "bad-passphrase";
        case PassphraseStatus::kMissing:
        case PassphraseStatus::kNeeded:
            return "no-passphrase";
        case PassphraseStatus::kNone:
            break;
    }
    return "";
}

// Only checks; the caller writes afterwards. A path that stat cannot read counts as free, and a
// directory is refused even under force, so that test must stay ahead of it.
void MayWrite(const Session& s, const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) throw Failure{"output " + path + " is a directory"};
    if (s.force()) return;
    if (!s.interactive())
        throw Failure{"output file " + path + " already exists (not overwritten)", "not-overwritten"};
    if (!s.Confirm("Output file " + path + " already exists. Overwrite it"))
        throw Failure{"output file " + path + " not overwritten", "not-overwritten"};
}

std::string Describe(const Key& k) {
    return "0x" + ShortId(k.keyId) + " " +
           (k.userIds.empty() ? std::string("(no user ID)") : Printable(k.userIds[0]));
}

// A key without a user ID shows empty quotes here, where Describe writes "(no user ID)".
std::string UnlockNotice(const Key& k) {
    return "You need a pass phrase to unlock your secret key.\nKey for user ID \"" +
           (k.userIds.empty() ? std::string() : Printable(k.userIds[0])) + "\"\n" + std::to_string(k.bits) +
           "-bit key, key ID 0x" + ShortId(k.keyId) + ", created " + FormatDate(k.created);
}

// Both bounds are inclusive, so equal values demand an exact count.
void ExpectOperands(const Session& s, size_t min, size_t max, const std::string& usage) {
    size_t n = s.args().operands.size();
    if (n < min || n > max) throw Failure{"usage: pgp " + usage};
}

}  // namespace vurd::pgp
