/*
 * Builds pgp's decrypt command from the option marks and runs it as a job. The input is checked
 * and the job's names are obtained before anything runs, and the facts about the message are
 * stored only after WriteAndRunJob has returned true.
 */
#include "operations/decrypt.h"

#include "operations/app_context.h"
#include "operations/job_steps.h"
#include "operations/source.h"
#include "runner/batch_file.h"

namespace vurd {

std::string DecryptCommandLine(const OptionSet& o, const std::string& pgpCommand,
                               const std::string& inputFile, const std::string& clipOutFile) {
    // pgpCommand must bring its own trailing blank, since nothing is put before inputFile. This
    // return comes before the -p and -m marks are looked at, so they have no effect in clipboard
    // mode.
    if (o.marked(Opt::opt_s_clip)) return pgpCommand + inputFile + " -o " + clipOutFile;
    std::string outputSwitch;
    if (o.marked(Opt::opt_d_orig)) outputSwitch = "-p ";
    if (o.marked(Opt::opt_d_more)) outputSwitch = "-m ";
    return pgpCommand + outputSwitch + inputFile;
}

std::vector<std::string> DecryptLines(const OptionSet& o, const std::string& pgpCommand,
                                      const std::string& inputFile, const std::string& clipOutFile) {
    std::vector<std::string> lines{DecryptCommandLine(o, pgpCommand, inputFile, clipOutFile)};
    if (o.marked(Opt::opt_d_pause)) lines.push_back("pause");
    return lines;
}

void Decrypt(AppContext& ctx, const std::string& InputFile) {
    if (!InputFileExists(ctx, InputFile)) return;
    auto names = MessageJobNames(ctx, InputFile);
    if (!names) return;
    // The clipboard's copy is read before the job: pgp may not change it, but what was checked is
    // the text as it was given.
    std::optional<std::string> text;
    // For a file input, or when the read fails, text stays empty and clearSigned below becomes
    // false.
    if (ctx.options.marked(Opt::opt_s_clip) && InputFile == ctx.paths.ClipInFile) {
        std::string read, why;
        if (ReadJobFile(ctx.paths, InputFile, &read, &why) == JobFileRead::kRead) text = std::move(read);
    }
    // Both next* values are set before the job runs, because they are taken into jobFacts at that
    // moment.
    ctx.nextJobName = "Decrypt";
    ctx.nextClipboardHolds = "the decrypted text";
    if (!WriteAndRunJob(ctx, DecryptLines(ctx.options, names->pgp, names->input, names->output), true))
        return;
    ctx.jobFacts.messageFile = InputFile;
    ctx.jobFacts.messageText = text;
    ctx.jobFacts.clearSigned = text && HoldsClearSignedMessage(*text);
}

}  // namespace vurd
