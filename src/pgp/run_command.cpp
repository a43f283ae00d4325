/*
 * Runs the command that the parsed arguments name and turns the outcome into an exit code. Inside
 * one try block RunCommand rejects unreadable arguments, prints configuration warnings, locks the
 * rings that may change and calls the command's function with the session. A Failure thrown there
 * reaches a single handler, which tells both standard error and the report channel and returns 1.
 * The locks belong to the try block, so they last while the command runs and are gone before the
 * handler prints.
 */
#include "pgp/run_command.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "pgp/base/cleanup.h"
#include "pgp/engines/ring_lock.h"
#include "pgp/key_commands/key_commands.h"
#include "pgp/key_commands/list_keys.h"
#include "pgp/key_move/migrate.h"
#include "pgp/key_server/lookup.h"
#include "pgp/listing/listing.h"
#include "pgp/message_commands/message_commands.h"
#include "pgp/report/report.h"

namespace vurd::pgp {

namespace {
const char* kHelp =
    "pgp: the PGP 2.x command line, carried out by GnuPG\n"
    "  pgp -kvvc USERID RING           list keys with signatures (c: check them)\n"
    "  pgp -kc                         check all keys of the default public ring\n"
    "  pgp -[e][s[b]][a][t][w][m] FILE RECIPIENTS... [-u SIGNER] [-o OUT] [+clearsig=on] [+armorlines=N]\n"
    "  pgp [-p|-m] FILE    pgp FILE -o OUT    decrypt or check signatures\n"
    "  pgp -ka FILE RING   -kx[a] ID KEYFILE RING   -kr ID RING   -krs ID -u ID RING\n"
    "  pgp -ks ID -u ID RING   -ke ID RING   -kd ID RING   -kg BITS EXPBITS\n"
    "  pgp -kf MAIL|0xKEYID|FINGERPRINT [RING]   look a key up on the key server and add it\n"
    "  pgp -ku [0xKEYID...] [RING]   refresh keys from the key server [+keyserver=URL] [+wkd=off]\n"
    "        [+keytimeout=SECONDS] (-kf, -ku: give up when the server is silent that long; 30)\n"
    "  pgp -km 0xOLDKEY   make a new key and move to it from the old one (both certify each other)\n"
    "Key IDs are 0x + six hex digits. +force=on answers yes to pgp's own questions.\n";
}  // namespace

namespace {
// Decides whether RunCommand takes the ring locks. Because of the default branch, a newly added
// command gets none until it is named here.
bool ChangesRings(Command c) {
    switch (c) {
        case Command::kKeyAdd:
        case Command::kKeyRemove:
        case Command::kKeyRemoveSig:
        case Command::kKeySign:
        case Command::kKeyEdit:
        case Command::kKeyDisable:
        case Command::kKeyGen:
        case Command::kKeyMove:
            return true;
        default:
            return false;
    }
}
// The rings a key command may change: the one it names (its second operand) and the default pair.
std::vector<std::string> RingsChangedBy(const Session& s) {
    std::vector<std::string> rings = {s.env().pubRing(), s.env().secRing()};
    const auto& ops = s.args().operands;
    // The operands of -kg are BITS and EXPBITS, so its second one is a number, not a ring. For
    // "-ka FILE RING" the list is the default pair plus RING.
    if (s.args().command != Command::kKeyGen && ops.size() > 1) rings.push_back(ops[1]);
    return rings;
}
}  // namespace

int RunCommand(Session& s) {
    const Args& a = s.args();
    InstallCleanupHandlers();
    // A failed command leaves an existing output as it was, and says so.
    std::string planned = a.error.empty() ? PlannedOutput(a) : "";
    // Looked up before the command runs; afterwards a file of that name could be the command's own
    // work.
    bool existed = !planned.empty() && IsRegular(planned);
    try {
        // Thrown inside the try block so that a bad command line is printed and reported like
        // other failures.
        if (!a.error.empty()) throw Failure{a.error + " (pgp -h shows the command forms)"};
        for (const auto& w : s.config().warnings) Say("pgp: " + Printable(w));
        // Declared outside the if, since locks created within it would be released before the
        // switch starts.
        std::optional<RingLocks> locks;
        if (ChangesRings(a.command)) locks.emplace(RingsChangedBy(s));
        switch (a.command) {
            case Command::kNothing:
                throw Failure{"nothing to do: no operation letters (e, s, a, ...) and no file were given"};
            case Command::kHelp:
                std::cout << kHelp;
                return 0;
            case Command::kList:
            case Command::kCheckAll:
                return ListKeys(s);
            case Command::kCrypt:
                return EncryptSign(s);
            case Command::kDecrypt:
                return DecryptFile(s);
            case Command::kKeyAdd:
                return KeyAdd(s);
            case Command::kKeyExtract:
                return KeyExtract(s);
            case Command::kKeyRemove:
                return KeyRemove(s);
            case Command::kKeyRemoveSig:
                return KeyRemoveSigs(s);
            case Command::kKeySign:
                return KeySign(s);
            case Command::kKeyEdit:
                return KeyEdit(s);
            case Command::kKeyDisable:
                return KeyDisable(s);
            case Command::kKeyGen:
                return KeyGenerate(s);
            case Command::kKeyLookUp:
                return KeyLookUp(s);
            case Command::kKeyRefresh:
                return KeyRefresh(s);
            case Command::kKeyMove:
                return KeyMove(s);
        }
    } catch (const Failure& f) {
        std::string message = f.message;
        // A command can fail after it has replaced the output, and then the old file is no longer
        // there to be called kept.
        if (existed && !WroteFile(planned)) {
            // For "not-overwritten" the message stays as it is, but the "kept" report is still
            // sent.
            if (f.reason != "not-overwritten") message += "; the existing " + planned + " is kept as it was";
            ReportKept(planned);
        }
        std::cerr << "pgp: " << Printable(message) << "\n";
        // The message goes last because it contains blanks, and "other" fills in for a missing
        // reason so that the fields keep their places. It is passed without Printable, since
        // ReportLine does its own replacing.
        Report({"failed", f.reason.empty() ? "other" : f.reason, message});
        return 1;
    }
    // Reached when the command's value matches none of the cases, as each of them returns or
    // throws.
    return 1;
}

}  // namespace vurd::pgp
