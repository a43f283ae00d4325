// gpg as pgp runs it, and gpg1 for PGP 2.x material, behind one engine: the GnuPG home, the rings and
// the ring's trust database, the settings of config.txt, the status pipe and pass phrases, the same for
// every command and check.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pgp/base/env.h"
#include "pgp/engines/colons.h"
#include "pgp/engines/process.h"

namespace vurd::pgp {

// The system's gpg configuration: gpg 2.2 reads it before the home's, also under --no-options.
inline constexpr const char* kSystemGpgConf = "/etc/gnupg/gpg.conf";

// The key ring files that a gpg configuration file's text adds to every gpg run ("keyring" and
// "primary-keyring" lines), named as gpg finds them: "~/" in HOME, a name without "/" in the home.
std::vector<std::string> ConfiguredRings(const std::string& confText, const std::string& gnupgHome);

class Engine {
  public:
    Engine(Environment env, Config cfg);

    const Environment& env() const { return env_; }
    const Config& config() const { return cfg_; }
    bool interactive() const { return tty_; }

    // gpg with the home, rings (first one receives new keys), trust database of the first ring,
    // status pipe, pass phrase handling, and then `extra`.
    RunResult Gpg(const std::vector<std::string>& rings, const std::vector<std::string>& extra,
                  RunRequest request = {}, bool batch = true) const;

    // A key generation (gpg's "--quick-generate-key" or "--quick-add-key" in `extra`) through Gpg().
    // gpg-agent now and then cannot unlock the key it has just made to sign it ("Corrupted
    // protection", while the key is sound); nothing then reached the ring, and the key is made once
    // more. Any other failure is the caller's, as from Gpg().
    RunResult GenerateKey(const std::vector<std::string>& rings, const std::vector<std::string>& extra,
                          const RunRequest& request = {}) const;

    // gpg1 (PGP 2.x material) with the same home and settings: the rings that are plain packet files
    // (a secret-named one also as the secret ring), gpg1's trust database of the first ring, the status
    // pipe, pass phrase handling, then `extra`.
    // With `batch` false no "--batch" is given (gpg1 makes revocations only outside batch mode; the
    // caller answers on the command pipe).
    RunResult Gpg1(const std::vector<std::string>& rings, const std::vector<std::string>& extra,
                   RunRequest request = {}, bool batch = true) const;
    // gpg1 in PGP 2 mode (IDEA, MD5, version-3 packets) with `extra`.
    RunResult Gpg1Pgp2(const std::vector<std::string>& rings, const std::vector<std::string>& extra) const;

    // The keys of a ring, and only the ring's: "--fast-list-mode --list-sigs", or
    // "--list-secret-keys" when secret; gpg reads no options file of the home for it (its "keyring"
    // lines would list other rings' keys as the ring's). Rings that the system's configuration adds
    // (SystemGpgConf) are passed over: of their keys only those of the ring are kept.
    std::vector<Key> ListRing(const std::string& ring, bool secret) const;
    // The public ring's listing as ListRing's gpg writes it, handed to `sink` piece by piece while gpg
    // writes it (nothing of it is kept here); fails as ListRing does. False when the ring's keys can only
    // be listed whole (ListRing): a ring that the system's configuration adds, PGP 2.x keys in the ring.
    bool StreamRing(const std::string& ring, const std::function<void(const char*, size_t)>& sink) const;

  protected:
    Environment env_;
    Config cfg_;
    bool tty_ = false;
    std::optional<std::string> pgpPass_;
};

// The keys of the ring in ring order: `modern` (gpg's listing) with the version-3 keys that gpg1
// lists put in their places. Without gpg1 the version-3 keys are left out with a warning.
std::vector<Key> WithV3Keys(const Engine& s, const std::string& ring, bool secret, std::vector<Key> modern);

}  // namespace vurd::pgp
