/*
 * Supplies the input for encrypting, decrypting and auto-detecting, and brings the result back.
 * The menu commands share one path: open the job, get a source from the dialog or the clipboard,
 * run the operation, then in clipboard mode copy the output file to the clipboard. ctx.SourceFile
 * carries the chosen name, and the opt_s_clip mark selects the route on the way in and again on
 * the way out. A line scanner that keeps its state between pieces decides whether a file is
 * armored.
 */
#include "operations/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "operations/app_context.h"
#include "operations/decrypt.h"
#include "operations/encrypt.h"
#include "operations/job_steps.h"
#include "runner/batch_file.h"

namespace vurd {
namespace {

// The subtraction drops the terminating NUL, leaving the 14 characters of the marker.
constexpr std::size_t kMarkerLength = sizeof(kArmorMarker) - 1;
constexpr std::size_t kReadPiece = 64 * 1024;

// Follows the text byte by byte and tells when a line has begun with the armor marker.
class ArmorScanner {
  public:
    // True once an armor line has been seen.
    bool feed(const char* data, std::size_t n) {
        // matched_ survives between calls, so a marker split across two reads is still found: a
        // piece ending in "-----BEG" leaves 8, and the next piece goes on with the 'I'.
        for (std::size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == '\n' || c == '\r') {
                matched_ = 0;
            } else if (matched_ >= 0) {
                if (c != kArmorMarker[matched_]) {
                    // One wrong character rules out the rest of the line, so a marker after a
                    // leading space does not count.
                    matched_ = -1;
                } else if (static_cast<std::size_t>(++matched_) == kMarkerLength) {
                    return true;
                }
            }
        }
        return false;
    }

  private:
    int matched_ = 0;  // marker characters matched since the line began; -1: this line cannot match
};

bool IsPlainFile(const std::string& name) {
    struct stat st {};
    // stat follows symbolic links, and whatever is not a directory passes, a device or a pipe
    // included.
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Opens an existing file for reading; -1 with errno set otherwise.
int OpenForReading(const std::string& name) {
    return ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
}

enum class MenuOperation { kEncrypt, kDecrypt, kAutosense };

void RunMenuOperation(AppContext& ctx, const std::string& title, MenuOperation op) {
    if (!OpenJob(ctx)) return;
    if (!GetSourceFile(ctx, title, kOfnHideReadOnly | kOfnFileMustExist)) return;
    // A copy, so the operation keeps one name even if ctx.SourceFile changes while it runs.
    const std::string input = ctx.SourceFile;
    switch (op) {
        case MenuOperation::kEncrypt:
            EncryptSign(ctx, input, false);
            break;
        case MenuOperation::kDecrypt:
            Decrypt(ctx, input);
            break;
        case MenuOperation::kAutosense:
            Autosense(ctx, input, false);
            break;
    }
    // The source is read again after the job: it may have been switched while the job ran.
    if (ctx.options.marked(Opt::opt_s_clip)) ClipboardFromFile(ctx, ctx.paths.ClipOutFile);
}

}  // namespace

std::optional<MessageNames> MessageJobNames(AppContext& ctx, const std::string& inputFile) {
    MessageNames n;
    // Each name is paired with the field of n that receives its quoted form, so n must stay in
    // place until the call below returns.
    std::vector<JobName> names = {{inputFile, &n.input}};
    if (ctx.options.marked(Opt::opt_s_clip)) names.push_back({ctx.paths.ClipOutFile, &n.output});
    if (!QuoteJobNamesOrShowRefusals(ctx, &n.pgp, names)) return std::nullopt;
    return n;
}

bool InputFileExists(AppContext& ctx, const std::string& name) {
    if (IsPlainFile(name)) return true;
    ctx.message(MissingFileMessage(name), kMsgIconInformation, "Error");
    return false;
}

bool ShowOpenDialog(AppContext& ctx, FileDialogRequest request) {
    request.fileName = ctx.dialogFileName;
    std::optional<std::string> chosen = ctx.host.openFileDialog(request);
    if (chosen) ctx.dialogFileName = *chosen;
    // Runs on a cancel too, so SourceFile then holds the earlier name; callers must go by the
    // return value.
    ctx.SourceFile = ctx.dialogFileName;
    return chosen.has_value();
}

bool ShowOpenDialog(AppContext& ctx, const std::string& Title, int Flags) {
    FileDialogRequest request;
    request.title = Title;
    request.flags = Flags;
    return ShowOpenDialog(ctx, request);
}

bool GetSourceFile(AppContext& ctx, const std::string& Title, int Flags) {
    if (ctx.options.marked(Opt::opt_s_clip)) {
        // On failure SourceFile keeps its former value.
        if (!ClipboardToFile(ctx, ctx.paths.ClipInFile)) return false;
        ctx.SourceFile = ctx.paths.ClipInFile;
        return true;
    }
    return ShowOpenDialog(ctx, Title, Flags);
}

bool ClipboardToFile(AppContext& ctx, const std::string& FileName) {
    // A clipboard without text still yields a file holding just the line end; "abc" becomes five
    // bytes.
    std::string text = ctx.host.clipboardText().value_or(std::string());
    text += CrLf;
    std::string why;
    if (WriteJobFile(ctx.paths, FileName, text, &why)) return true;
    ctx.message("Cannot write the clipboard text into " + FileName + ": " + why, kMsgIconExclamation,
                "Error");
    return false;
}

void ClipboardFromFile(AppContext& ctx, const std::string& FileName) {
    // A job that failed, or was ended before its end, never replaces what the user had.
    // Nor does a clear-signed text whose signature could not be checked: nothing was verified.
    if (ctx.jobEnded &&
        ((ctx.lastOutcome && !ctx.lastOutcome->succeeded()) || KeepsClipboard(ctx.jobFacts))) {
        ctx.jobFacts.clipboard = ClipboardFate::kKept;
        return;
    }
    // Set ahead of the checks so that every early return below leaves kKept; only the function's
    // last statement changes it.
    ctx.jobFacts.clipboard = ClipboardFate::kKept;
    if (!IsPlainFile(FileName)) {
        ctx.message("File not found for clipboard", kMsgOk, "Small Problem");
        return;
    }
    // Read from the job folder only when it is still the one chosen, and only the user's own file.
    std::string text, why;
    switch (ReadJobFile(ctx.paths, FileName, &text, &why)) {
        case JobFileRead::kRead:
            break;
        // Reached when the file vanishes between the check above and this read.
        case JobFileRead::kMissing:
            ctx.message("File not found for clipboard", kMsgOk, "Small Problem");
            return;
        case JobFileRead::kNotOwn:
            ctx.message("The file " + FileName + " is not your own file; it is not put on the clipboard.",
                        kMsgOk, "Small Problem");
            return;
        case JobFileRead::kFailed:
            ctx.message("Cannot read " + FileName + " for the clipboard: " + why, kMsgOk, "Small Problem");
            return;
    }
    // The guard matters because pop_back on an empty string is undefined; "abc\n" becomes "abc".
    if (!text.empty()) text.pop_back();  // the last byte never reaches the clipboard
    ctx.host.setClipboardText(text);
    ctx.jobFacts.clipboard = ClipboardFate::kReplaced;
}

void Autosense(AppContext& ctx, const std::string& InputFile, bool UseDropRecipients) {
    // A false answer also covers a file that is missing or cannot be opened; after the message it
    // goes on to EncryptSign.
    if (IsArmored(ctx, InputFile))
        Decrypt(ctx, InputFile);
    else
        EncryptSign(ctx, InputFile, UseDropRecipients);
}

bool HasArmorLine(const std::string& text) {
    ArmorScanner scanner;
    return scanner.feed(text.data(), text.size());
}

bool IsArmored(AppContext& ctx, const std::string& FileName) {
    if (!InputFileExists(ctx, FileName)) return false;
    int fd = OpenForReading(FileName);
    if (fd < 0) {
        ctx.message("The file " + FileName + " cannot be read: " + std::strerror(errno), kMsgIconInformation,
                    "Error");
        return false;
    }
    ArmorScanner scanner;
    bool armored = false;
    char buf[kReadPiece];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that interrupts the read loses nothing: the scanner still holds its place in
        // the line.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (scanner.feed(buf, static_cast<std::size_t>(n))) {
            armored = true;
            break;
        }
    }
    ::close(fd);
    return armored;
}

void FileEncrypt(AppContext& ctx) {
    RunMenuOperation(ctx, "Select file to encrypt/sign...", MenuOperation::kEncrypt);
}

void FileDecrypt(AppContext& ctx) {
    RunMenuOperation(ctx, "Select file to decrypt...", MenuOperation::kDecrypt);
}

void FileAutosense(AppContext& ctx) {
    RunMenuOperation(ctx, "Select file to auto-detect...", MenuOperation::kAutosense);
}

}  // namespace vurd
