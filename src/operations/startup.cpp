/*
 * Takes the program from an empty context to its first key listing, and at closing stores the user
 * choice and clears the job files. StartProgram calls Startup first, because the later steps read
 * the paths, settings and options that Startup puts into ctx. The listing job comes before the key
 * commands are set and before the redraw, as both depend on the key lists. Everything is shared
 * through ctx, while the view only places, redraws and shows the window.
 */
#include "operations/startup.h"

#include <sys/stat.h>

#include "keys/key_lists.h"
#include "operations/app_context.h"
#include "operations/command_line.h"
#include "operations/first_start.h"
#include "operations/job_steps.h"
#include "runner/job.h"

namespace vurd {

namespace {
// An empty directory name is skipped, because adding "/" to it would search the root directory.
bool SoundFileFound(const std::vector<std::string>& dirs) {
    struct stat st {};
    for (const std::string& dir : dirs)
        if (!dir.empty() && ::stat((dir + "/" + kSoundFileName).c_str(), &st) == 0) return true;
    return false;
}
}  // namespace

StartupResult Startup(AppContext& ctx, const std::vector<std::string>& soundFileDirs) {
    StartupResult r;
    auto env = [&ctx](const std::string& n) { return ctx.host.env(n); };
    const std::string pgpDir = PgpDirFromEnv(env);
    std::string why;
    const JobFolder folder = PrepareJobFolder(TempDirFromEnv(env), env("XDG_RUNTIME_DIR"), &why);
    if (folder.dir.empty()) {
        ctx.message(why, kMsgIconCritical, "Error");
        r.ok = false;
    }
    // Without a job folder the paths are still filled, from the plain temporary directory, so the
    // rest of Startup has something to work on. StartProgram then ends on r.ok before any job is
    // run.
    ctx.paths = MakeWorkingPaths(pgpDir, folder.dir.empty() ? TempDirFromEnv(env) : folder.dir,
                                 RingSettingsFileFromEnv(env));
    ctx.paths.TempDirIdentity = folder.identity;
    if (!folder.notice.empty()) ctx.message(folder.notice, kMsgIconInformation, "Vurd");

    if (!SoundFileFound(soundFileDirs))
        ctx.host.messageBox("Aren't the dogs cute enough? 30K isn't much to ask!", kMsgOk | kMsgIconQuestion,
                            "What's wrong?");

    // Order matters here: the settings file's place comes from the paths just made, and the ring
    // paths come from the settings, with the rings in PgpDir passed as the fallback.
    ctx.settings = Settings(ctx.paths.SettingsFile, ctx.paths.RingSettingsFile);
    LoadOptions(ctx.settings, ctx.options);
    ctx.paths.PubRingPath =
        RingPathFromSetting(ctx.settings.read("pubringfile"), ctx.paths.PgpDir + "/pubring.pgp");
    ctx.paths.SecRingPath =
        RingPathFromSetting(ctx.settings.read("secringfile"), ctx.paths.PgpDir + "/secring.pgp");
    r.windowPos = ParseWinPos(ctx.settings.read("WinPos"));
    return r;
}

int StartProgram(AppContext& ctx, const std::vector<std::string>& soundFileDirs,
                 const std::vector<std::string>& args, StartupView& view) {
    StartupResult r = Startup(ctx, soundFileDirs);
    if (!r.ok) return 1;
    if (!ctx.pgpProgramPath.empty()) OfferPgpDirectory(ctx, ctx.pgpProgramPath);
    UseStoredGnupgHome(ctx);
    view.placeWindow(r.windowPos);

    WriteAndRunJob(ctx, {"echo Initializing key information..."}, true);
    ctx.jobEnded = false;  // the start-up job's result is its key lists
    if (ctx.keys.seckeys.empty() || ctx.keys.pubkeys.empty()) DisableForEmptyRings(ctx.keys, ctx.keyCommands);
    view.redraw();

    // With arguments the program does one command-line start, and its result becomes the exit
    // status. The first list entry is then not made current.
    if (!args.empty()) {
        view.showWindow();
        return HandleCommandLine(ctx, args);
    }
    if (!ctx.lists.listEntries.empty()) ctx.lists.listCurrent = 0;
    view.showWindow();
    return -1;
}

void StoreUserChoice(AppContext& ctx) {
    std::string ignored;
    ctx.settings.write("user", UserChoice(ctx.keys, ctx.lists), &ignored);
}

void CloseDown(AppContext& ctx) {
    StoreUserChoice(ctx);
    CleanupTemp(ctx.paths);
}

}  // namespace vurd
