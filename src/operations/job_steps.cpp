/*
 * Carries a job from its opening to its notification, with ctx holding the state between the
 * calls. RunJob turns the name and clipboard words that a command left in ctx into ctx.jobFacts
 * and raises ctx.jobEnded. The command may still add its doneLines to those facts before
 * TellJobResult composes them into ctx.jobResult.
 */
#include "operations/job_steps.h"

#include <utility>

#include "operations/app_context.h"
#include "operations/load_key_rings.h"
#include "runner/job.h"

namespace vurd {
namespace {

void ShowError(AppContext& ctx, const std::string& text) {
    ctx.message(text, kMsgIconExclamation, "Error");
}

void ShowAll(AppContext& ctx, const std::vector<Notice>& notices) {
    for (const Notice& n : notices) ctx.show(n);
}

}  // namespace

bool OpenJob(AppContext& ctx) {
    if (JobBusy(ctx)) {
        ctx.show(BusyNotice());
        return false;
    }
    CleanupTemp(ctx.paths);
    return true;
}

bool QuoteJobNamesOrShowRefusals(AppContext& ctx, std::string* pgp, const std::vector<JobName>& names) {
    std::vector<std::string> refusals;
    const bool quoted = QuoteJobNames(ctx.paths, pgp, names, &refusals);
    for (const std::string& why : refusals) ShowError(ctx, why);
    return quoted;
}

bool WriteBatchFile(AppContext& ctx, const std::vector<std::string>& lines) {
    std::string why;
    // Passing ctx.paths picks the runner's overload, so this does not call itself.
    if (WriteBatchFile(ctx.paths, lines, &why)) return true;
    ShowError(ctx, why);
    return false;
}

bool RunJob(AppContext& ctx, bool refresh) {
    JobFacts facts;
    // Taken and emptied in one step, so a later job that sets no name does not inherit this one.
    facts.job = std::exchange(ctx.nextJobName, std::string());
    facts.clipboardHolds = std::exchange(ctx.nextClipboardHolds, std::string());
    facts.refresh = refresh;
    facts.tempDir = ctx.paths.TempDir;
    std::vector<Notice> problems;
    const bool ran = RunBatch(ctx, refresh, &problems);
    ShowAll(ctx, problems);
    if (!ran) return false;
    facts.outcome = ctx.lastOutcome;
    // Stored only after a run: when RunBatch returns false, the earlier facts and jobEnded stay
    // untouched.
    ctx.jobFacts = std::move(facts);
    ctx.jobEnded = true;
    // Listings of a job that was cut off are not whole, or not there: the lists keep what they showed.
    const bool cutOff = ctx.lastOutcome && !ctx.lastOutcome->finished;
    // With no outcome at all cutOff is false, so the rings are still loaded, and the empty reports
    // mark nothing.
    if (refresh && !cutOff) {
        ShowAll(ctx, LoadKeyRings(ctx));
        const JobReports reports = ctx.lastOutcome ? ReadJobReports(*ctx.lastOutcome) : JobReports{};
        MarkCannotReceive(reports.cannotReceive, ctx.lists);
        MarkWeakKeys(reports.weak, ctx.lists);
    }
    return true;
}

bool TellJobResult(AppContext& ctx) {
    if (!ctx.jobEnded) return false;
    ctx.jobEnded = false;
    ctx.jobResult = ComposeJobResult(ctx.jobFacts);
    ctx.host.notify(ctx.jobResult->headline, ctx.jobResult->body());
    return true;
}

bool WriteAndRunJob(AppContext& ctx, const std::vector<std::string>& lines, bool refresh) {
    // A failed write stops here, before RunJob could start an older batch file.
    return WriteBatchFile(ctx, lines) && RunJob(ctx, refresh);
}

}  // namespace vurd
