#include "core/startup.h"

#include <sys/stat.h>

#include "core/app_context.h"
#include "runner/job.h"

namespace vurd {

StartupResult Startup(AppContext& ctx, const std::string& soundFileDir) {
    StartupResult r;
    auto env = [&ctx](const std::string& n) { return ctx.host.env(n); };
    const std::string pgpDir = PgpDirFromEnv(env);
    std::string why;
    std::string tempDir = PrivateTempDir(TempDirFromEnv(env), &why);
    if (tempDir.empty()) {
        ctx.message(why, kMsgIconCritical, "Error");
        r.ok = false;
        tempDir = TempDirFromEnv(env);
    }
    ctx.paths = MakeWorkingPaths(pgpDir, tempDir, RingSettingsFileFromEnv(env));

    struct stat st {};
    if (::stat((soundFileDir + "/" + kSoundFileName).c_str(), &st) != 0)
        ctx.host.messageBox("Aren't the dogs cute enough? 30K isn't much to ask!", kMsgOk | kMsgIconQuestion,
                            "What's wrong?");

    ctx.settings = Settings(ctx.paths.SettingsFile, ctx.paths.RingSettingsFile);
    LoadOptions(ctx.settings, ctx.options);
    ctx.paths.PubRingPath =
        RingPathFromSetting(ctx.settings.read("pubringfile"), ctx.paths.PgpDir + "/pubring.pgp");
    ctx.paths.SecRingPath =
        RingPathFromSetting(ctx.settings.read("secringfile"), ctx.paths.PgpDir + "/secring.pgp");
    r.windowPos = ParseWinPos(ctx.settings.read("WinPos"));
    return r;
}

void StoreUserChoice(AppContext& ctx) {
    std::string ignored;
    ctx.settings.write("user", UserChoice(ctx.keys, ctx.lists), &ignored);
}

void CloseDown(AppContext& ctx) {
    StoreUserChoice(ctx);
    CleanupTemp(ctx.paths.TempDir);
}

}  // namespace vurd
