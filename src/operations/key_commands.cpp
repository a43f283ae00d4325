#include "operations/key_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "core/text.h"
#include "keys/key_lists.h"
#include "keys/keygen.h"
#include "keys/listing.h"
#include "operations/app_context.h"
#include "operations/job_steps.h"
#include "operations/source.h"
#include "runner/job.h"

namespace vurd {
namespace {

// stat follows links, so a link to a missing file counts as not there, and a directory counts as
// existing.
bool NameExists(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0;
}

// A key of a table by its listed identifier, with its first user ID.
ListedKey FindListedKey(const std::vector<KeyRecord>& keys, const std::string& keyId) {
    for (const KeyRecord& r : keys)
        if (r.keyid == keyId) {
            const std::string_view userId = r.userid.view();
            return {keyId, std::string(userId.substr(0, userId.find(kUserIdSeparator)))};
        }
    return {keyId, ""};
}

bool NeedsPubRing(KeyCommand c) {
    return c != KeyCommand::kCheckAll;
}

// The common sequence: clean up, look up P and U, write the command's lines, run with refresh.
void RunKeyCommand(AppContext& ctx, KeyCommand command) {
    if (!OpenJob(ctx)) return;
    KeyCommandValues v;
    v.P = LookupKeyId(ctx.keys.pubkeys, CurrentRecipientKeyId(ctx.lists));
    v.U = LookupKeyId(ctx.keys.seckeys, CurrentUserKeyId(ctx.lists));
    v.ownKey = !LookupKeyId(ctx.keys.seckeys, v.P).empty();

    std::vector<JobName> names;
    if (NeedsPubRing(command)) names.push_back({ctx.paths.PubRingPath, &v.pubRing});
    if (command == KeyCommand::kRemove && v.ownKey) names.push_back({ctx.paths.SecRingPath, &v.secRing});
    if (!QuoteJobNamesOrShowRefusals(ctx, &v.pgpCommand, names)) return;
    ctx.nextJobName = KeyCommandName(command);
    // The key tables are read again after the job: the names are taken before it.
    const ListedKey signed_ = FindListedKey(ctx.keys.pubkeys, v.P),
                    signer = FindListedKey(ctx.keys.seckeys, v.U);
    if (!WriteAndRunJob(ctx, KeyCommandLines(command, v), true)) return;
    if (command == KeyCommand::kSign)
        ctx.jobFacts.doneLines = {SignedKeyLine(signed_, signer, ctx.paths.PubRingPath)};
}

// The start of a file, enough to tell a key ring: at most this many bytes are read.
constexpr std::size_t kRingTestBytes = 16 * 1024 * 1024;

// What a file holds at its start: nothing when there is no such file; "unreadable" when it is there
// but cannot be read (it may be anything, so it counts as no key ring).
struct FileStartData {
    bool exists = false, unreadable = false;
    std::string data;
};

FileStartData FileStart(const std::string& name) {
    FileStartData start;
    struct stat st {};
    // Asked before opening, because a failed open alone does not tell a missing file from one that
    // may not be read.
    if (::stat(name.c_str(), &st) != 0) return start;
    start.exists = true;
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    if (!in) {
        start.unreadable = true;
        return start;
    }
    // The stream was opened at its end, so this position is the size. It is -1 on failure, which
    // the next step turns into a length of 0.
    const std::streamoff size = in.tellg();
    in.seekg(0);
    std::string data(std::min<std::size_t>(size > 0 ? static_cast<std::size_t>(size) : 0, kRingTestBytes),
                     '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // Cuts off the zero bytes that were not overwritten if fewer bytes came than were asked for.
    data.resize(static_cast<std::size_t>(in.gcount()));
    start.data = std::move(data);
    return start;
}

// The directory of the file chosen last, with its "/", or "" when that is a bare name or a pattern.
std::string LastDialogDir(const std::string& dialogName) {
    // ChooseRingFile leaves "*.pgp" here, which names no directory worth offering.
    // "/home/ann/keys.asc" gives "/home/ann/".
    if (dialogName.find_first_of("*?") != std::string::npos) return "";
    const std::size_t slash = dialogName.rfind('/');
    return slash == std::string::npos ? "" : dialogName.substr(0, slash + 1);
}

// Extract's save dialog, offering a new name beside the file chosen last. A chosen file that exists
// and is not a key ring of the keys' form is used only when the user says so. False: nothing to do.
bool ChooseExtractTarget(AppContext& ctx, const std::vector<std::string>& keyIds, bool armored) {
    // Stays empty when the first selected key is not in the list; the proposed name then starts
    // with the key ID.
    std::string userId;
    if (!keyIds.empty()) {
        for (const KeyRecord& r : ctx.keys.pubkeys)
            if (r.keyid == keyIds.front()) userId = r.userid;
    }
    FileDialogRequest request;
    request.title = "Select file for extracted keys...";
    request.flags = kOfnHideReadOnly;
    request.save = true;
    // The number of further keys is guarded because 0 - 1 on an unsigned size would wrap to a huge
    // count.
    request.fileName = LastDialogDir(ctx.dialogFileName) +
                       ProposedKeyFileName(userId, keyIds.empty() ? "" : keyIds.front(),
                                           keyIds.empty() ? 0 : keyIds.size() - 1, armored);
    std::optional<std::string> chosen = ctx.host.openFileDialog(request);
    // A cancelled dialog leaves both file names in ctx as they were.
    if (!chosen || chosen->empty()) return false;
    ctx.dialogFileName = *chosen;
    ctx.SourceFile = *chosen;
    // A missing file needs no question. When the user says no, the chosen name stays in
    // ctx.dialogFileName, so the next dialog still starts in that directory.
    if (const FileStartData start = FileStart(*chosen);
        start.exists && (start.unreadable || !IsKeyRingData(start.data, armored)))
        return ctx.host.askNoYes(AppendToFileQuestion(*chosen, armored), "Extract");
    return true;
}

void ChooseRingFile(AppContext& ctx, bool publicRing) {
    // Not OpenJob: choosing a ring deletes no job files. But the choice is stored before the job
    // runs, so it waits until no job (which lists the rings it was given) is running.
    if (JobBusy(ctx)) return ctx.show(BusyNotice());
    const WorkingPaths& p = ctx.paths;
    ctx.dialogFileName = "*.pgp";
    FileDialogRequest request;
    request.title = publicRing ? "Select public ring file..." : "Select secret ring file...";
    request.flags = kOfnHideReadOnly | kOfnNoChangeDir | kOfnCreatePrompt;
    request.initialDir = p.PgpDir;
    request.defaultExt = ".pgp";
    ShowOpenDialog(ctx, request);

    const std::string path =
        ChosenRingPath(ctx.SourceFile, p.PgpDir + (publicRing ? "/pubring.pgp" : "/secring.pgp"));
    std::vector<std::string> lines;
    // A name that cannot be written into a job is refused (with a message) and the ring stays.
    if (std::string quoted; QuoteJobNamesOrShowRefusals(ctx, nullptr, {{path, &quoted}})) {
        (publicRing ? ctx.paths.PubRingPath : ctx.paths.SecRingPath) = path;
        std::string ignored;
        ctx.settings.write(publicRing ? "pubringfile" : "secringfile", path, &ignored);
        lines = RingFileLines(quoted, NameExists(path));
    } else {
        lines = RingFileLines("", true);
    }
    // Without a fresh batch file the job would run what an earlier one left there.
    ctx.nextJobName = publicRing ? "Open public key ring" : "Open secret key ring";
    WriteAndRunJob(ctx, lines, true);
}

}  // namespace

std::string KeyCommandName(KeyCommand command) {
    switch (command) {
        case KeyCommand::kAddNew:
            return "Add keys";
        case KeyCommand::kSign:
            return "Sign key";
        case KeyCommand::kRemoveSignature:
            return "Remove signature";
        case KeyCommand::kCheckAll:
            return "Check all keys";
        case KeyCommand::kEditUserId:
            return "Edit user ID / pass phrase";
        case KeyCommand::kEditTrust:
            return "Edit trust parameters";
        case KeyCommand::kRemove:
            return "Remove key";
        case KeyCommand::kRevoke:
            break;
    }
    return "Revoke / disable key";
}

std::vector<std::string> KeyCommandLines(KeyCommand command, const KeyCommandValues& v) {
    const std::string& pgp = v.pgpCommand;
    switch (command) {
        case KeyCommand::kAddNew:
            return {pgp + "-ka " + v.sourceFile + " " + v.pubRing};
        case KeyCommand::kSign:
            return {pgp + "-ks 0x" + v.P + " -u 0x" + v.U + " " + v.pubRing};
        case KeyCommand::kRemoveSignature:
            return {pgp + "-krs 0x" + v.P + " -u 0x" + v.U + " " + v.pubRing};
        case KeyCommand::kCheckAll:
            return {pgp + "-kc"};
        case KeyCommand::kEditUserId:
            return {pgp + "-ke 0x" + v.U + " " + v.pubRing};
        case KeyCommand::kEditTrust:
            return {pgp + "-ke 0x" + v.P + " " + v.pubRing};
        case KeyCommand::kRemove: {
            std::vector<std::string> lines{pgp + "-kr 0x" + v.P + " " + v.pubRing};
            if (v.ownKey) lines.push_back(pgp + "-kr 0x" + v.P + " " + v.secRing);
            return lines;
        }
        case KeyCommand::kRevoke:
            return {pgp + "-kd 0x" + v.U + " " + v.pubRing};
    }
    return {};
}

std::string ExtractKeyFile(const std::string& clipInFile, bool armored) {
    if (!armored) return clipInFile;
    // Replaces the last three characters, so "/tmp/a.txt" becomes "/tmp/a.asc". A name shorter
    // than three characters becomes plain "asc", as the length must not go below zero.
    return clipInFile.substr(0, clipInFile.size() >= 3 ? clipInFile.size() - 3 : 0) + "asc";
}

std::vector<std::string> ExtractLines(const std::string& pgpCommand, const std::string& armorLetter,
                                      const std::string& keyFile, const std::vector<std::string>& keyIds,
                                      const std::string& target, const std::string& pubRing) {
    std::vector<std::string> lines;
    // Two lines for each key: extract it into keyFile, then append that file to the target. All
    // keys pass through the same keyFile, so a copy must come before the next extraction. No keys
    // give no lines.
    for (const std::string& k : keyIds) {
        lines.push_back(pgpCommand + "-kx" + armorLetter + " 0x" + k + " " + keyFile + " " + pubRing);
        lines.push_back("echo y | copy " + target + "+" + keyFile + " " + target);
    }
    return lines;
}

namespace {

// The code point of the UTF-8 sequence at text[i] and its length; length 0 when it is not valid.
std::pair<char32_t, std::size_t> DecodeUtf8(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    std::size_t n = 0;
    char32_t c = 0, least = 0;
    // 0xC0 and 0xC1 are left out because they could only begin a needlessly long form of an ASCII
    // character.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, c = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, c = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, c = b & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    // The sequence is cut short by the end of the text.
    if (i + n > text.size()) return {0, 0};
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {0, 0};
        // Each further byte adds six bits. C3 A9 starts with 3, and (3 << 6) | 0x29 gives 0xE9,
        // the letter é.
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // least refuses forms longer than needed: E0 80 80 decodes to 0, below 0x800. Surrogates are
    // no characters of their own and are refused as well.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, n};
}

// Beyond ASCII: blanks, invisible and direction-changing characters, and the private and special
// ranges do not belong in a file name; the rest (letters of every script, mostly) does.
bool KeptBeyondAscii(char32_t c) {
    if (c < 0xA1 || c == 0xAD) return false;  // C1 controls, no-break space, soft hyphen
    if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) return false;  // spaces, marks
    if ((c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF) return false;
    if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xFFF0) return false;  // private use, specials, planes 15, 16
    return true;
}

bool KeptAscii(char c) {
    // Plain ranges, so the locale has no say. Blanks, slashes, quotes and the signs a shell would
    // act on are not among them.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
           c == '+' || c == '-' || c == '.' || c == '_';
}

constexpr std::size_t kLongestNamePart = 64;

}  // namespace

std::string FileNamePart(const std::string& text) {
    const std::string_view first = std::string_view(text).substr(0, text.find_first_of("\r\n"));
    std::string out;
    auto put = [&out](std::string_view piece) {
        // Dropping a repeated or leading "_" counts as success, so the loop goes on.
        if (piece == "_" && (out.empty() || out.back() == '_')) return true;  // one "_" for a run
        // The limit is in bytes and a piece goes in whole or not at all, so a character of several
        // bytes is never split.
        if (out.size() + piece.size() > kLongestNamePart) return false;
        out.append(piece);
        return true;
    };
    for (std::size_t i = 0; i < first.size();) {
        // What holds unless something better is found: one byte, replaced. An invalid byte is thus
        // stepped over alone and decoding starts again at the next.
        std::string_view piece = "_";
        std::size_t length = 1;
        if (KeptAscii(first[i])) {
            piece = first.substr(i, 1);
        } else if (auto [c, n] = DecodeUtf8(first, i); n > 0) {
            // The whole character is skipped even when it is not kept; otherwise its remaining
            // bytes would be read as invalid ones.
            length = n;
            if (KeptBeyondAscii(c)) piece = first.substr(i, n);
        }
        // No hidden file and nothing that reads as an option: the name starts with what is kept.
        if (out.empty() && (piece == "." || piece == "-")) piece = "_";
        if (!put(piece)) break;
        i += length;
    }
    while (!out.empty() && (out.front() == '_')) out.erase(0, 1);
    while (!out.empty() && (out.back() == '_' || out.back() == '.')) out.pop_back();
    return out;
}

std::string ProposedKeyFileName(const std::string& userId, const std::string& keyId, std::size_t moreKeys,
                                bool armored) {
    // Cleaned separately, so the length limit applies to each and a long user ID cannot push out
    // the key ID.
    const std::string who = FileNamePart(userId), id = FileNamePart(keyId);
    std::string name = who;
    // "Ann Lee", "1234ABCD", two more keys and armor give "Ann_Lee_0x1234ABCD_and_2_more.asc".
    // Without a user ID the name begins "0x1234ABCD", and without either it is "keys".
    if (!id.empty()) name += (name.empty() ? "0x" : "_0x") + id;
    if (name.empty()) name = "keys";
    if (moreKeys > 0) name += "_and_" + std::to_string(moreKeys) + "_more";
    return name + (armored ? ".asc" : ".pgp");
}

bool IsKeyRingData(std::string_view data, bool armored) {
    if (data.find_first_not_of(" \t\r\n") == std::string_view::npos) return data.empty() || armored;
    if (!armored) {
        const auto b = static_cast<unsigned char>(data[0]);
        if ((b & 0x80) == 0) return false;
        const int tag = (b & 0x40) ? (b & 0x3F) : ((b >> 2) & 0x0F);
        return tag == 5 || tag == 6;  // a secret or a public key comes first in a ring
    }
    constexpr std::string_view kBegin = "-----BEGIN PGP ";
    int keyBlocks = 0;
    for (const std::string_view line : TextLines(data)) {
        if (line.substr(0, kBegin.size()) == kBegin) {
            const std::string_view kind = line.substr(kBegin.size());
            const bool key = kind.rfind("PUBLIC KEY BLOCK-----", 0) == 0 ||
                             kind.rfind("PRIVATE KEY BLOCK-----", 0) == 0 ||
                             kind.rfind("SECRET KEY BLOCK-----", 0) == 0;
            if (!key) return false;
            ++keyBlocks;
        }
    }
    return keyBlocks > 0;
}

std::string AppendToFileQuestion(const std::string& file, bool armored) {
    return "The file " + file + " is not a key ring of " + (armored ? "armored keys" : "keys without armor") +
           ".\nAdd the extracted keys to its end anyway?";
}

std::vector<std::string> RingFileLines(const std::string& ringPath, bool ringExists) {
    std::vector<std::string> lines{"echo Initializing key information..."};
    // The redirection creates the missing ring as an empty file. It must not be written for an
    // existing ring, which it would empty.
    if (!ringExists) lines.push_back("rem>" + ringPath);
    return lines;
}

std::string SignedKeyLine(const ListedKey& signed_, const ListedKey& signer, const std::string& ring) {
    return "Signed " + NamedKey(signed_.keyId, signed_.userId) + " with your " +
           NamedKey(signer.keyId, signer.userId) + " in " + ring + ".";
}

std::string ExtractedKeysLine(const std::vector<ListedKey>& keys, const std::string& target) {
    std::string named;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) named += i + 1 == keys.size() ? " and " : ", ";
        named += NamedKey(keys[i].keyId, keys[i].userId);
    }
    return "Extracted " + named + (target.empty() ? "" : " into " + target) + ".";
}

std::string ChosenRingPath(const std::string& dialogName, const std::string& defaultRing) {
    const std::string pattern = "*.pgp";
    if (dialogName.size() >= pattern.size() &&
        dialogName.compare(dialogName.size() - pattern.size(), pattern.size(), pattern) == 0)
        return defaultRing;
    return dialogName;
}

void KeyAddNew(AppContext& ctx) {
    if (!OpenJob(ctx)) return;
    if (!GetSourceFile(ctx, "Select file with keys...", kOfnHideReadOnly | kOfnFileMustExist)) return;
    if (ctx.SourceFile.empty()) return;
    KeyCommandValues v;
    if (!QuoteJobNamesOrShowRefusals(ctx, &v.pgpCommand,
                                     {{ctx.SourceFile, &v.sourceFile}, {ctx.paths.PubRingPath, &v.pubRing}}))
        return;
    ctx.nextJobName = KeyCommandName(KeyCommand::kAddNew);
    WriteAndRunJob(ctx, KeyCommandLines(KeyCommand::kAddNew, v), true);
}

void KeySign(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::kSign);
}
void KeyRemoveSignature(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::kRemoveSignature);
}
void KeyGenerate(AppContext& ctx, const std::string& length) {
    if (!OpenJob(ctx)) return;
    std::string pgp;
    if (!QuoteJobNamesOrShowRefusals(ctx, &pgp, {})) return;
    ctx.nextJobName = "Generate key";
    WriteAndRunJob(ctx, {KeyGenCommandLine(pgp, length)}, true);
}

void KeyCheckAll(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::kCheckAll);
}
void KeyEditUserId(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::kEditUserId);
}
void KeyEditTrust(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::kEditTrust);
}
void KeyRemove(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::kRemove);
}
void KeyRevoke(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::kRevoke);
}

void KeyExtract(AppContext& ctx) {
    if (!OpenJob(ctx)) return;
    const bool toClipboard = ctx.options.marked(Opt::opt_s_clip);
    const bool armored = ctx.options.marked(Opt::opt_e_armr) || toClipboard;

    std::vector<std::string> keyIds;
    const std::size_t n = std::min(ctx.lists.listEntries.size(), ctx.lists.listSelected.size());
    for (std::size_t i = 0; i < n; ++i)
        if (ctx.lists.listSelected[i]) keyIds.push_back(KeyIdOfEntry(ctx.lists.listEntries[i]));

    if (toClipboard) {
        // The keys alone go onto the clipboard: gathered in the clipboard's output file, which the
        // job's cleanup has removed.
        ctx.SourceFile = ctx.paths.ClipOutFile;
    } else if (!ChooseExtractTarget(ctx, keyIds, armored)) {
        return;
    }

    std::string pgp, keyFile, target, pub;
    if (!QuoteJobNamesOrShowRefusals(ctx, &pgp,
                                     {{ExtractKeyFile(ctx.paths.ClipInFile, armored), &keyFile},
                                      {ctx.SourceFile, &target},
                                      {ctx.paths.PubRingPath, &pub}}) ||
        !WriteBatchFile(ctx, ExtractLines(pgp, armored ? "a" : "", keyFile, keyIds, target, pub)))
        return;
    ctx.nextJobName = "Extract keys";
    ctx.nextClipboardHolds = "the extracted keys";
    if (RunJob(ctx, false)) {
        std::vector<ListedKey> extracted;
        for (const std::string& id : keyIds) extracted.push_back(FindListedKey(ctx.keys.pubkeys, id));
        ctx.jobFacts.doneLines = {ExtractedKeysLine(extracted, toClipboard ? "" : ctx.SourceFile)};
    }
    if (toClipboard) ClipboardFromFile(ctx, ctx.SourceFile);
}

void FilePublicRing(AppContext& ctx) {
    ChooseRingFile(ctx, true);
}
void FileSecretRing(AppContext& ctx) {
    ChooseRingFile(ctx, false);
}

}  // namespace vurd
