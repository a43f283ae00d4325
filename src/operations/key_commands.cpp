#include "operations/key_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "keys/key_lists.h"
#include "keys/keygen.h"
#include "keys/listing.h"
#include "operations/app_context.h"
#include "operations/job_steps.h"
#include "operations/source.h"
#include "runner/job.h"

namespace vurd {
namespace {

bool NameExists(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0;
}

bool NeedsPubRing(KeyCommand c) {
    return c != KeyCommand::CheckAll;
}

// The common sequence: clean up, look up P and U, write the command's lines, run with refresh.
void RunKeyCommand(AppContext& ctx, KeyCommand command) {
    if (!OpenJob(ctx)) return;
    KeyCommandValues v;
    v.P = LookupKeyId(ctx.keys.pubkeys, CurrentRecipientKeyId(ctx.lists));
    v.U = LookupKeyId(ctx.keys.seckeys, CurrentUserKeyId(ctx.lists));
    v.ownKey = !LookupKeyId(ctx.keys.seckeys, v.P).empty();

    auto prefix = PgpPrefix(ctx);
    if (!prefix) return;
    v.pgpCommand = *prefix;
    if (NeedsPubRing(command)) {
        auto pub = BatchName(ctx, ctx.paths.PubRingPath);
        if (!pub) return;
        v.pubRing = *pub;
    }
    if (command == KeyCommand::Remove && v.ownKey) {
        auto sec = BatchName(ctx, ctx.paths.SecRingPath);
        if (!sec) return;
        v.secRing = *sec;
    }
    ctx.nextJobName = KeyCommandName(command);
    WriteAndRunJob(ctx, KeyCommandLines(command, v), true);
}

void ChooseRingFile(AppContext& ctx, bool publicRing) {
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
    if (auto quoted = BatchName(ctx, path)) {
        (publicRing ? ctx.paths.PubRingPath : ctx.paths.SecRingPath) = path;
        std::string ignored;
        ctx.settings.write(publicRing ? "pubringfile" : "secringfile", path, &ignored);
        lines = RingFileLines(*quoted, NameExists(path));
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
        case KeyCommand::AddNew:
            return "Add keys";
        case KeyCommand::Sign:
            return "Sign key";
        case KeyCommand::RemoveSignature:
            return "Remove signature";
        case KeyCommand::CheckAll:
            return "Check all keys";
        case KeyCommand::EditUserId:
            return "Edit user ID / pass phrase";
        case KeyCommand::EditTrust:
            return "Edit trust parameters";
        case KeyCommand::Remove:
            return "Remove key";
        case KeyCommand::Revoke:
            break;
    }
    return "Revoke / disable key";
}

std::vector<std::string> KeyCommandLines(KeyCommand command, const KeyCommandValues& v) {
    const std::string& pgp = v.pgpCommand;
    switch (command) {
        case KeyCommand::AddNew:
            return {pgp + "-ka " + v.sourceFile + " " + v.pubRing};
        case KeyCommand::Sign:
            return {pgp + "-ks 0x" + v.P + " -u 0x" + v.U + " " + v.pubRing};
        case KeyCommand::RemoveSignature:
            return {pgp + "-krs 0x" + v.P + " -u 0x" + v.U + " " + v.pubRing};
        case KeyCommand::CheckAll:
            return {pgp + "-kc"};
        case KeyCommand::EditUserId:
            return {pgp + "-ke 0x" + v.U + " " + v.pubRing};
        case KeyCommand::EditTrust:
            return {pgp + "-ke 0x" + v.P + " " + v.pubRing};
        case KeyCommand::Remove: {
            std::vector<std::string> lines{pgp + "-kr 0x" + v.P + " " + v.pubRing};
            if (v.ownKey) lines.push_back(pgp + "-kr 0x" + v.P + " " + v.secRing);
            return lines;
        }
        case KeyCommand::Revoke:
            return {pgp + "-kd 0x" + v.U + " " + v.pubRing};
    }
    return {};
}

std::string ExtractKeyFile(const std::string& clipInFile, bool armored) {
    if (!armored) return clipInFile;
    return clipInFile.substr(0, clipInFile.size() >= 3 ? clipInFile.size() - 3 : 0) + "asc";
}

std::vector<std::string> ExtractLines(const std::string& pgpCommand, const std::string& armorLetter,
                                      const std::string& keyFile, const std::vector<std::string>& keyIds,
                                      const std::string& target, const std::string& pubRing) {
    std::vector<std::string> lines;
    for (const std::string& k : keyIds) {
        lines.push_back(pgpCommand + "-kx" + armorLetter + " 0x" + k + " " + keyFile + " " + pubRing);
        lines.push_back("echo y | copy " + target + "+" + keyFile + " " + target);
    }
    return lines;
}

std::vector<std::string> RingFileLines(const std::string& ringPath, bool ringExists) {
    std::vector<std::string> lines{"echo Initializing key information..."};
    if (!ringExists) lines.push_back("rem>" + ringPath);
    return lines;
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
    auto prefix = PgpPrefix(ctx);
    if (!prefix) return;
    v.pgpCommand = *prefix;
    auto source = BatchName(ctx, ctx.SourceFile);
    if (!source) return;
    v.sourceFile = *source;
    auto pub = BatchName(ctx, ctx.paths.PubRingPath);
    if (!pub) return;
    v.pubRing = *pub;
    ctx.nextJobName = KeyCommandName(KeyCommand::AddNew);
    WriteAndRunJob(ctx, KeyCommandLines(KeyCommand::AddNew, v), true);
}

void KeySign(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::Sign);
}
void KeyRemoveSignature(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::RemoveSignature);
}
void KeyGenerate(AppContext& ctx, const std::string& length, const std::string& exponentBits) {
    if (!OpenJob(ctx)) return;
    auto prefix = PgpPrefix(ctx);
    if (!prefix) return;
    ctx.nextJobName = "Generate key";
    WriteAndRunJob(ctx, {KeyGenCommandLine(*prefix, length, exponentBits)}, true);
}

void KeyCheckAll(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::CheckAll);
}
void KeyEditUserId(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::EditUserId);
}
void KeyEditTrust(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::EditTrust);
}
void KeyRemove(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::Remove);
}
void KeyRevoke(AppContext& ctx) {
    RunKeyCommand(ctx, KeyCommand::Revoke);
}

void KeyExtract(AppContext& ctx) {
    if (!OpenJob(ctx)) return;
    if (!GetSourceFile(ctx, "Select file for extracted keys...", kOfnHideReadOnly)) return;
    const bool armored = ctx.options.marked(Opt::opt_e_armr) || ctx.options.marked(Opt::opt_s_clip);

    std::vector<std::string> keyIds;
    const std::size_t n = std::min(ctx.lists.listEntries.size(), ctx.lists.listSelected.size());
    for (std::size_t i = 0; i < n; ++i)
        if (ctx.lists.listSelected[i]) keyIds.push_back(KeyIdOfEntry(ctx.lists.listEntries[i]));

    auto prefix = PgpPrefix(ctx);
    if (!prefix) return;
    auto keyFile = BatchName(ctx, ExtractKeyFile(ctx.paths.ClipInFile, armored));
    if (!keyFile) return;
    auto target = BatchName(ctx, ctx.SourceFile);
    if (!target) return;
    auto pub = BatchName(ctx, ctx.paths.PubRingPath);
    if (!pub) return;
    if (!WriteBatchFile(ctx, ExtractLines(*prefix, armored ? "a" : "", *keyFile, keyIds, *target, *pub)))
        return;
    ctx.nextJobName = "Extract keys";
    ctx.nextClipboardHolds = "the extracted keys";
    RunJob(ctx, false);
    if (ctx.options.marked(Opt::opt_s_clip)) ClipboardFromFile(ctx, ctx.SourceFile);
}

void FilePublicRing(AppContext& ctx) {
    ChooseRingFile(ctx, true);
}
void FileSecretRing(AppContext& ctx) {
    ChooseRingFile(ctx, false);
}

}  // namespace vurd
