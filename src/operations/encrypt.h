// Encrypting and/or signing one input file: the PGP command line built from the option marks,
// the recipient and signer keys and the armor line count, written into a job and run.
#pragma once

#include <string>
#include <vector>

#include "core/option_set.h"
#include "keys/key_lists.h"
#include "keys/key_tables.h"
#include "operations/job_result.h"

namespace vurd {

struct AppContext;

// The option letters: m, w, t, a, e, then the signature part ("s", "sb" or "s +clearsig=on"),
// with " +armorlines=" and the count appended when Armor is marked. Empty when nothing applies.
std::string EncryptLetters(const OptionSet& options, const std::string& armorLines);

// The whole command: pgpCommand, the option group ("-" letters, blank, inputFile, blank; absent
// when there are no letters), recipients, " -u ", signer, and " -o " + clipOutFile in clipboard
// mode. File names are written as given (the caller quotes them for the batch line).
std::string EncryptCommandLine(const OptionSet& options, const std::string& pgpCommand,
                               const std::string& inputFile, const std::string& recipients,
                               const std::string& signer, const std::string& armorLines,
                               const std::string& clipOutFile);

// " 0x" + keyid for every public key whose keyid is the key identifier of List1's current entry.
std::string RecipientsPiece(const KeyTables& keys, const KeyLists& lists);
// " 0x" + keyid of the secret key of Combo1's current entry (the last match wins), or empty.
std::string SignerPiece(const KeyTables& keys, const KeyLists& lists);

// The weak keys among the recipients (" 0x" + key ID groups, as on the line): "0x" + key ID and
// pgp's words for why, from List1's marks, each key once.
std::vector<ReportedKey> WeakRecipients(const KeyLists& lists, const std::string& recipients);

// Encrypts and/or signs InputFile as the options say; UseDropRecipients takes the recipients
// stored under DefaultTo instead of List1. Shows a message and stops when the file is missing.
void EncryptSign(AppContext& ctx, const std::string& InputFile, bool UseDropRecipients);

}  // namespace vurd
