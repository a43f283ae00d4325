// First start on a machine without a PGP directory: the user is offered, once, to create it
// with a link to our pgp program and, when the GnuPG home holds keys, to fill its rings from
// them. Declined, nothing is created and Vurd works as it always does (the jobs then say in the
// console that pgp is missing).
#pragma once

#include <string>
#include <vector>

#include "core/environment.h"

namespace vurd {

struct AppContext;

inline constexpr const char* kPgpDirOfferedKey = "pgpdiroffered";
// The GnuPG home whose secret keys the rings were filled from; the jobs use it as their GnuPG
// home whenever GNUPGHOME is not set.
inline constexpr const char* kGnupgHomeKey = "gnupghome";

void OfferPgpDirectory(AppContext& ctx, const std::string& pgpProgram);
// Whether OfferPgpDirectory would ask: there is no PGP directory and it was never offered.
bool PgpDirectoryOfferDue(const AppContext& ctx);

// The user's GnuPG home: GNUPGHOME when set, else ~/.gnupg.
std::string UsersGnupgHome(const EnvLookup& env);

// Whether the GnuPG home holds at least one OpenPGP key: a key block in its keybox
// (pubring.kbx), or a non-empty legacy pubring.gpg. Read without gpg; nothing is written.
bool GnupgHomeHoldsKeys(const std::string& home);

// The fingerprints of the primary keys in gpg's colon listing of the secret keys
// (--with-colons --list-secret-keys), each once, in their order. Only hexadecimal fingerprints
// are taken.
std::vector<std::string> OwnKeyFingerprints(const std::string& colonListing);

// Fills the public ring with every key of the GnuPG home and the secret ring with the user's own
// keys (those with a secret part), and gives each ring's trust database the home's owner trust;
// as two jobs of the job runner (the first lists the own keys). Nothing in the home is changed:
// gpg only reads from it, and writes with the PGP directory as its home. Returns false, after a
// message, when the jobs could not run.
bool FillRingsFromGnupgHome(AppContext& ctx, const std::string& home);

// When GNUPGHOME is not set and the rings were filled from a GnuPG home, the jobs get that home
// as GNUPGHOME (the secret keys stay there).
void UseStoredGnupgHome(AppContext& ctx);

}  // namespace vurd
