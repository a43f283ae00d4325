// One run of pgp: environment, configuration, how gpg is called, questions on the terminal.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "env.h"
#include "keyring.h"
#include "process.h"

namespace vurd::pgp {

// gpg's own words for trouble with a ring, its lock or its trust database ("cannot create lock for
// ...: ..."); "" when its messages show none.
std::string RingTrouble(const RunResult& r);
// Passes on gpg's "skipped PGP-2 keys: N" lines.
void PassOnSkipped(const RunResult& r, const std::string& ring);

// A failure with a one-line message for the user.
struct Failure {
    std::string message;
};

// The trust database kept beside a ring ("pubring.pgp" -> "pubring.trust").
std::string TrustDbFor(const std::string& ring);
// The signature check cache kept beside a ring ("pubring.pgp" -> "pubring.sigcache").
std::string SigCacheFor(const std::string& ring);
// Secret rings are those whose file name contains "sec" (secring.pgp): they list "sec" keys.
bool IsSecretRingName(const std::string& ring);
// "" when the file can serve as a ring (missing counts as empty when allowMissing); else why not.
std::string CheckRingFile(const std::string& ring, bool allowMissing);
// The rings to give gpg: the first one always (it receives new keys), the others only when they exist,
// since gpg fails on a named ring that is missing.
std::vector<std::string> ExistingRings(std::vector<std::string> rings);
// Absolute form of a path (gpg reads a bare ring name relative to its home).
std::string Absolute(const std::string& path);

class Session {
  public:
    Session(Environment env, Config cfg, Args args);

    const Environment& env() const { return env_; }
    const Config& config() const { return cfg_; }
    const Args& args() const { return args_; }
    bool interactive() const { return tty_; }
    bool force() const;  // +force=on or +batchmode=on: answer yes to our own questions

    // gpg with the home, rings (first one receives new keys), trust database of the first ring,
    // status pipe, pass phrase handling, and then `extra`.
    RunResult Gpg(const std::vector<std::string>& rings, const std::vector<std::string>& extra,
                  RunRequest request = {}, bool batch = true) const;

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

    // The keys of a ring: "--fast-list-mode --list-sigs", or "--list-secret-keys" when secret.
    std::vector<Key> ListRing(const std::string& ring, bool secret) const;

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
    // A pass phrase failure explained: "" when the status lines show none.
    std::string PassphraseProblem(const RunResult& r) const;

  private:
    Environment env_;
    Config cfg_;
    Args args_;
    bool tty_ = false;
    std::optional<std::string> pgpPass_;
};

// Output files: written under a temporary name in the same directory and renamed on success.
// The temporary name is in a private directory (mode 0700) made beside the target and does not
// exist until the writer (gpg) creates it: a file that gpg truncated and rewrote instead is
// flushed to the disk when gpg closes it (ext4's replace-by-truncate rule), which made a 1 GB
// decryption take 1.4 times as long as gpg writing a new file.
class PendingOutput {
  public:
    explicit PendingOutput(const std::string& finalPath);
    ~PendingOutput();
    const std::string& temp() const { return temp_; }
    const std::string& path() const { return final_; }
    void Commit();
    // Makes the temporary file now, empty (for a writer that needs an existing file; gpg is better
    // left to create its outputs itself).
    void CreateEmpty();

  private:
    std::string final_, dir_, temp_;
    bool done_ = false;
    int slot_ = -1, dirSlot_ = -1;  // noted for removal when pgp is stopped
};

// Refuses (throws Failure) when `path` exists, unless the user agrees on a terminal.
void MayWrite(const Session& s, const std::string& path);

// One line to the user, on standard error.
void Say(const std::string& text);
bool IsRegular(const std::string& path);
// "0x" + the short key ID and the first user ID, as the program names a key to the user.
std::string Describe(const Key& k);
// The lines said before a pass phrase is asked for the key: "You need a pass phrase to unlock your
// secret key.", its user ID, then size, key ID and date.
std::string UnlockNotice(const Key& k);
// Overwrites a secret's bytes before it is let go.
void ForgetSecret(std::string& secret);
// Throws Failure with the usage text unless the command has min to max operands.
void ExpectOperands(const Session& s, size_t min, size_t max, const std::string& usage);

}  // namespace vurd::pgp
