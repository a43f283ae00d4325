// The commands of the Keys menu and the two ring file commands of the File menu. Each one turns
// the keys chosen in the two lists into PGP key management lines, runs them as one job and, where
// the rings may have changed, has the key listings read again.
//
// P is the public key of List1's current entry, U the secret key of Combo1's current entry; an
// entry without a key gives the empty text, so the line then carries "0x" with nothing after it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vurd {

struct AppContext;

enum class KeyCommand {
    kAddNew,
    kSign,
    kRemoveSignature,
    kCheckAll,
    kEditUserId,
    kEditTrust,
    kRemove,
    kRevoke
};

// What the lines of a key command are made of; the file names already as written in a batch line.
struct KeyCommandValues {
    std::string pgpCommand;  // ends in one blank
    std::string P, U;
    std::string pubRing, secRing;
    std::string sourceFile;  // Add New: the file holding the keys
    bool ownKey = false;     // Remove: P is also one of the secret keys
};

// The command's name in its result: "Sign key", "Remove key", ...
std::string KeyCommandName(KeyCommand command);

// The job's own lines of one command (after "@echo off" and "cls").
std::vector<std::string> KeyCommandLines(KeyCommand command, const KeyCommandValues& v);

// Extract: the key file that PGP writes each key into, ClipInFile itself or, armored, the same
// name ending in "asc" instead of its last three characters.
std::string ExtractKeyFile(const std::string& clipInFile, bool armored);

// Extract: two lines per key identifier, "-kx" into the key file and the copy that appends the
// key file to the target.
std::vector<std::string> ExtractLines(const std::string& pgpCommand, const std::string& armorLetter,
                                      const std::string& keyFile, const std::vector<std::string>& keyIds,
                                      const std::string& target, const std::string& pubRing);

// Extract: the file name offered for the extracted keys: the first key's user ID (made safe, see
// FileNamePart) and its key ID, "_and_N_more" for N further keys, and ".asc" when armored, ".pgp" else.
std::string ProposedKeyFileName(const std::string& userId, const std::string& keyId, std::size_t moreKeys,
                                bool armored);

// A text as a piece of a file name: letters and digits (also beyond ASCII, in valid UTF-8), "@", "+",
// "-", "." and "_" are kept, everything else (blanks, slashes, quotes, brackets, control and format
// characters, bytes that are not UTF-8) becomes "_"; runs of "_" become one; no "_", "-" or "." at
// the start (no hidden file, no option) and no "_" or "." at the end; at most 64 bytes, cut between
// characters. Only the first user ID of several counts. Empty when nothing is left.
std::string FileNamePart(const std::string& text);

// True when a file that holds `data` is a key ring that keys of that form (armored or not) can be
// appended to: an empty file; armored, a text whose every armor block is a key block (and at least
// one); not armored, data that begins with a public or secret key packet.
bool IsKeyRingData(std::string_view data, bool armored);

// The question asked before extracted keys are appended to an existing file that is not a key ring.
std::string AppendToFileQuestion(const std::string& file, bool armored);

// What a done Sign key and Extract keys say: the key signed, by which key, in which ring; the keys
// extracted and the file they went into (empty: onto the clipboard). Keys as listed, with their
// first user IDs.
struct ListedKey {
    std::string keyId, userId;
};
std::string SignedKeyLine(const ListedKey& signed_, const ListedKey& signer, const std::string& ring);
std::string ExtractedKeysLine(const std::vector<ListedKey>& keys, const std::string& target);

// The ring file commands' lines: "echo Initializing key information...", then "rem>" + the ring
// when that file does not exist yet, which makes it as an empty file.
std::vector<std::string> RingFileLines(const std::string& ringPath, bool ringExists);

// The ring path a ring file dialog gives: the default ring when the name still ends in the
// pattern "*.pgp" (the dialog was cancelled), else the chosen name.
std::string ChosenRingPath(const std::string& dialogName, const std::string& defaultRing);

void KeyAddNew(AppContext& ctx);
void KeySign(AppContext& ctx);
void KeyRemoveSignature(AppContext& ctx);
void KeyCheckAll(AppContext& ctx);
void KeyExtract(AppContext& ctx);
void KeyEditUserId(AppContext& ctx);
void KeyEditTrust(AppContext& ctx);
void KeyRemove(AppContext& ctx);
void KeyRevoke(AppContext& ctx);
// The key generation dialog's OK: a job with the key generation line, the key length as typed.
void KeyGenerate(AppContext& ctx, const std::string& length);
void FilePublicRing(AppContext& ctx);
void FileSecretRing(AppContext& ctx);

}  // namespace vurd
