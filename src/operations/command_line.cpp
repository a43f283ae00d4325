#include "operations/command_line.h"

#include "core/text.h"
#include "operations/app_context.h"
#include "operations/decrypt.h"
#include "operations/encrypt.h"
#include "operations/job_steps.h"
#include "operations/source.h"
#include "runner/job.h"

namespace vurd {
namespace {

// Runs the operation of an 'A', 'D' or 'E' letter on one input; 'A' asks IsArmored first.
void RunLetter(AppContext& ctx, char letter, const std::string& input) {
    if (letter == 'A') return Autosense(ctx, input, true);
    if (letter == 'D') Decrypt(ctx, input);
    if (letter == 'E') EncryptSign(ctx, input, true);
}

int ExitStatus(const AppContext& ctx) {
    return ctx.errorShown ? 1 : 0;
}

// After the operation's job: a job that failed, or was ended before its end, ends the start with
// an error; without a display, where no console window showed it, pgp's reasons and then each
// failed command are told as "pgp failed: ..." on standard error (the desktop's message without a
// display), the job's own files named as the user knows them.
void ReadJobOutcome(AppContext& ctx) {
    if (!ctx.lastOutcome || ctx.lastOutcome->succeeded()) return;
    ctx.errorShown = true;
    if (HaveDisplay(ctx.host)) return;
    const auto tell = [&ctx](const std::string& text) {
        ctx.message(text, kMsgIconExclamation, "pgp failed");
    };
    const std::string& tempDir = ctx.paths.TempDir;
    for (const FailureReason& r : ReadJobReports(*ctx.lastOutcome).failed)
        tell(FailureReasonText(r, tempDir));
    for (const BatchFailure& f : ctx.lastOutcome->failures) tell(UserFileWords(FailureText(f), tempDir));
    if (!ctx.lastOutcome->finished) tell("the job was ended before it had finished");
}

// Runs the operation of a letter and reads what its job came to.
void RunLetterJob(AppContext& ctx, char letter, const std::string& input) {
    ctx.lastOutcome.reset();
    ctx.jobEnded = false;
    RunLetter(ctx, letter, input);
    ReadJobOutcome(ctx);
}

// Once the operation is over (the clipboard read back): its result on standard output, and as a
// notification where there is a desktop.
void TellResult(AppContext& ctx) {
    if (TellJobResult(ctx)) ctx.host.writeOutput(ctx.jobResult->text() + "\n");
}

}  // namespace

char SwitchLetter(const std::string& switchWord) {
    std::string word = switchWord;
    if (!word.empty() && word.front() == '-') word.erase(0, 1);
    if (word.empty()) return 0;
    const char c = UpperChar(word.front());
    return (c == 'A' || c == 'D' || c == 'E') ? c : 0;
}

int HandleCommandLine(AppContext& ctx, const std::vector<std::string>& args) {
    if (args.empty()) return 0;
    // A job of another Vurd in the same temporary directory keeps its files.
    if (!OpenJob(ctx)) return 1;

    if (args.size() == 1) {
        const std::string& word = args.front();
        if (!word.empty() && word.front() == '-') {
            // The clipboard form: the result goes back onto the clipboard whatever the letter was.
            if (!ClipboardToFile(ctx, ctx.paths.ClipInFile)) return 1;
            ctx.options.forceSourceClipboard();
            RunLetterJob(ctx, SwitchLetter(word), ctx.paths.ClipInFile);
            ClipboardFromFile(ctx, ctx.paths.ClipOutFile);
            TellResult(ctx);
            return ExitStatus(ctx);
        }
        ctx.options.forceSourceFiles();
        ctx.SourceFile = word;
        RunLetterJob(ctx, 'A', word);
        TellResult(ctx);
        return ExitStatus(ctx);
    }

    std::string file = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) file += " " + args[i];
    ctx.SourceFile = file;
    const char letter = SwitchLetter(args.front());
    ctx.options.forceSourceFiles();
    RunLetterJob(ctx, letter, file);
    TellResult(ctx);
    return ExitStatus(ctx);
}

void DropFile(AppContext& ctx, const std::string& file) {
    if (!OpenJob(ctx)) return;
    const OptionSet marks = ctx.options;
    ctx.options.forceSourceFiles();
    ctx.SourceFile = file;
    Autosense(ctx, file, true);
    ctx.options = marks;
}

}  // namespace vurd
