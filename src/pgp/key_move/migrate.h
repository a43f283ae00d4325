// -km OLDKEY: moving from an old key (often a PGP 2.x one) to a new one, as key transitions are made:
// a new key, each key certifying the other, a statement naming both signed by both, the new key
// exported, sent to the key server when the user says so, a revocation of the old key kept in a file.
#pragma once
#include <string>
#include <vector>

#include "pgp/engines/colons.h"
#include "pgp/session/session.h"

namespace vurd::pgp {

int KeyMove(Session& s);

// The kinds of new key offered; the first is the default.
enum class NewKeyKind { kRsa3072, kRsa4096, kEd25519 };

// Weaknesses() words for people: "RSA of 1024 bits", "a PGP 2.x key (MD5 fingerprint and
// self-signature, IDEA)", ...; joined with ", ".
std::string WeaknessWords(const std::vector<std::string>& words);

// What the transition statement says.
struct TransitionFacts {
    Key oldKey, newKey;
    std::string date;        // YYYY-MM-DD
    std::string keyFile;     // the exported new key's file name (no directory)
    std::string oldSigFile;  // the old key's detached signature of the statement (no directory)
    std::string keyServer;   // "" when the key is not sent
    bool newCertifiedByOld = false, oldCertifiedByNew = false;
};
// The statement's text (before it is signed); every user ID made visible.
std::string TransitionStatement(const TransitionFacts& f);

}  // namespace vurd::pgp
