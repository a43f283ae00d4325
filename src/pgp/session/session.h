// One run of pgp: the command line, and the dialogue on the terminal (questions, pass phrases, which
// key an argument names) over the engine that runs gpg.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "pgp/base/messages.h"
#include "pgp/base/pending_output.h"
#include "pgp/engines/colons.h"
#include "pgp/engines/gpg.h"
#include "pgp/engines/process.h"
#include "pgp/engines/rings.h"
#include "pgp/session/args.h"

namespace vurd::pgp {

class Session : public Engine {
  public:
    Session(Environment env, Config cfg, Args args);

    const Args& args() const { return args_; }
    bool force() const;  // +force=on or +batchmode=on: answer yes to our own questions

    // Gpg() for a job that may unlock a secret key: on a terminal (no PGPPASS) a wrong pass phrase is
    // asked again, up to three tries in all. When `key` names the key to unlock, pgp says so and asks
    // the pass phrase itself ("Enter pass phrase: ", echo off) and gives it to gpg on a pipe; else gpg
    // asks on the terminal.
    RunResult GpgUnlocking(const std::vector<std::string>& rings, const std::vector<std::string>& extra,
                           const Key* key = nullptr, const RunRequest& request = {}) const;
    // True when pass phrases are asked on the terminal (one is there and PGPPASS is not set).
    bool AsksPassphrase() const { return tty_ && !pgpPass_; }
    // Reads a pass phrase from the terminal with echo off; nullopt at end of input. The caller wipes it
    // (ForgetSecret).
    std::optional<std::string> AskPassphrase(const std::string& prompt) const;
    // A new pass phrase, typed twice until both agree; an empty one only after "Use no pass phrase?".
    std::optional<std::string> AskNewPassphrase() const;
    // The key that signs when no signer is named: the first key of the secret ring with a secret part.
    std::optional<Key> DefaultSigner() const;

    // Finds one key for a key ID argument ("0x" + hex) or user ID part; throws Failure.
    // With `choose`, an ID that several keys end in lists them and asks for one by number (only on a
    // terminal; without one it is refused).
    const Key& Resolve(const std::vector<Key>& keys, const std::string& id, const std::string& ringName,
                       bool choose = false) const;

    // Asks a yes/no question (stdin, also when it is no terminal); default no.
    bool Confirm(const std::string& question) const;
    // A question that only the user at the terminal may answer yes: +force=on answers yes; without a
    // terminal the answer is no and `noTerminal` says so.
    bool ConfirmOnTerminal(const std::string& question, const std::string& noTerminal) const;
    // Reads one answer line; nullopt at end of input.
    std::optional<std::string> Ask(const std::string& question) const;
    // A pass phrase failure explained ("wrong pass phrase (3 tries)"): "" when the status lines show none.
    std::string PassphraseProblem(const RunResult& r) const;
    // Its code for the report channel: "bad-passphrase", "no-passphrase" or "".
    std::string PassphraseCode(const RunResult& r) const;

  private:
    Args args_;
    mutable int tries_ = 1;  // pass phrases given in the last GpgUnlocking
};

// Refuses (throws Failure) when `path` exists, unless the user agrees on a terminal.
void MayWrite(const Session& s, const std::string& path);

// "0x" + the short key ID and the first user ID, as the program names a key to the user.
std::string Describe(const Key& k);
// The lines said before a pass phrase is asked for the key: "You need a pass phrase to unlock your
// secret key.", its user ID, then size, key ID and date.
std::string UnlockNotice(const Key& k);
// Throws Failure with the usage text unless the command has min to max operands.
void ExpectOperands(const Session& s, size_t min, size_t max, const std::string& usage);

}  // namespace vurd::pgp
