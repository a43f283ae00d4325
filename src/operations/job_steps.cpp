#include "operations/job_steps.h"

#include "operations/app_context.h"
#include "operations/load_key_rings.h"
#include "runner/batch_file.h"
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

std::optional<std::string> BatchName(AppContext& ctx, const std::string& name) {
    std::string why;
    auto word = BatchName(name, &why);
    if (!word) ShowError(ctx, why);
    return word;
}

std::optional<std::string> PgpPrefix(AppContext& ctx) {
    std::string why;
    auto prefix = PgpPrefix(ctx.paths, &why);
    if (!prefix) ShowError(ctx, why);
    return prefix;
}

bool WriteBatchFile(AppContext& ctx, const std::vector<std::string>& lines) {
    std::string why;
    if (WriteBatchFile(ctx.paths, lines, &why)) return true;
    ShowError(ctx, why);
    return false;
}

bool RunJob(AppContext& ctx, bool refresh) {
    std::vector<Notice> problems;
    const bool ran = RunBatch(ctx, refresh, &problems);
    ShowAll(ctx, problems);
    if (ran && refresh) ShowAll(ctx, LoadKeyRings(ctx));
    return ran;
}

bool WriteAndRunJob(AppContext& ctx, const std::vector<std::string>& lines, bool refresh) {
    return WriteBatchFile(ctx, lines) && RunJob(ctx, refresh);
}

}  // namespace vurd
