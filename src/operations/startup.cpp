/*
 * Brings the program up and closes it down. Paths come first, because the settings files are found
 * through ctx.paths; then come the options and ring paths, then the start-up job.
 * BeginStartupEarly may take these steps before the window exists and records that in
 * ctx.startupBegun; StartProgram reads that mark and either carries on from there or runs the
 * sequence from the beginning. CloseDown stores the user choice and removes the job files.
 */
#include "operations/startup.h"

#include <sys/stat.h>

#include "keys/key_lists.h"
#include "operations/app_context.h"
#include "operations/command_line.h"
#include "operations/first_start.h"
#include "operations/job_steps.h"
#include "runner/batch_file.h"
#include "runner/job.h"

namespace vurd {

namespace {
bool SoundFileFound(const std::vector<std::string>& dirs) {
    struct stat st {};
    // Empty names are skipped; one would otherwise look for the file in the root directory.
    for (const std::string& dir : dirs)
        if (!dir.empty() && ::stat((dir + "/" + kSoundFileName).c_str(), &st) == 0) return true;
    return false;
}
}  // namespace

namespace {

constexpr const char* kStartupJobLine = "echo Initializing key information...";

// The working paths, the job folder and the sound file's check; what must be said comes back in
// order. False when the folder cannot be used.
bool FixWorkingPaths(AppContext& ctx, const std::vector<std::string>& soundFileDirs,
                     std::vector<Notice>* said) {
    auto env = [&ctx](const std::string& n) { return ctx.host.env(n); };
    const std::string pgpDir = PgpDirFromEnv(env);
    std::string why;
    const JobFolder folder = PrepareJobFolder(TempDirFromEnv(env), env("XDG_RUNTIME_DIR"), &why);
    if (folder.dir.empty()) said->push_back({why, kMsgIconCritical, "Error"});
    // Without a usable folder the paths are still filled, from the plain temporary directory,
    // since Startup goes on to load the settings through them.
    ctx.paths = MakeWorkingPaths(pgpDir, folder.dir.empty() ? TempDirFromEnv(env) : folder.dir,
                                 RingSettingsFileFromEnv(env));
    // Must follow the assignment above, which replaces the whole of ctx.paths.
    ctx.paths.TempDirIdentity = folder.identity;
    if (!folder.notice.empty()) said->push_back({folder.notice, kMsgIconInformation, "Vurd"});
    if (!SoundFileFound(soundFileDirs))
        said->push_back({"Aren't the dogs cute enough? 30K isn't much to ask!", kMsgOk | kMsgIconQuestion,
                         "What's wrong?"});
    return !folder.dir.empty();
}

// The option marks, the ring paths and the stored window position.
std::optional<WindowRect> LoadStartupSettings(AppContext& ctx) {
    ctx.settings = Settings(ctx.paths.SettingsFile, ctx.paths.RingSettingsFile);
    LoadOptions(ctx.settings, ctx.options);
    ctx.paths.PubRingPath =
        RingPathFromSetting(ctx.settings.read("pubringfile"), ctx.paths.PgpDir + "/pubring.pgp");
    ctx.paths.SecRingPath =
        RingPathFromSetting(ctx.settings.read("secringfile"), ctx.paths.PgpDir + "/secring.pgp");
    return ParseWinPos(ctx.settings.read("WinPos"));
}

}  // namespace

StartupResult Startup(AppContext& ctx, const std::vector<std::string>& soundFileDirs) {
    StartupResult r;
    std::vector<Notice> said;
    r.ok = FixWorkingPaths(ctx, soundFileDirs, &said);
    // FixWorkingPaths only collects its notices, so that BeginStartupEarly can use it without
    // showing anything.
    for (const Notice& n : said) ctx.show(n);
    r.windowPos = LoadStartupSettings(ctx);
    return r;
}

bool BeginStartupEarly(AppContext& ctx, const std::vector<std::string>& soundFileDirs) {
    std::vector<Notice> said;
    // A single notice is enough to stop, even the one about the sound file. It is dropped here;
    // with startupBegun unset, StartProgram runs Startup afresh, which can show it.
    if (!FixWorkingPaths(ctx, soundFileDirs, &said) || !said.empty()) return false;
    const std::optional<WindowRect> windowPos = LoadStartupSettings(ctx);
    // The first start's offer asks its questions before the first job: that start waits for them.
    if (!ctx.pgpProgramPath.empty() && PgpDirectoryOfferDue(ctx)) return false;
    // From here on StartProgram skips Startup and the offer, even if the write or the launch below
    // fails.
    ctx.startupBegun = BegunStartup{windowPos};
    UseStoredGnupgHome(ctx);
    std::string why;
    if (!WriteBatchFile(ctx.paths, {kStartupJobLine}, &why)) return false;
    return StartBatchEarly(ctx, true);
}

int StartProgram(AppContext& ctx, const std::vector<std::string>& soundFileDirs,
                 const std::vector<std::string>& args, StartupView& view) {
    const bool begun = ctx.startupBegun.has_value();
    StartupResult r;
    if (begun)
        r.windowPos = ctx.startupBegun->windowPos;
    else
        r = Startup(ctx, soundFileDirs);
    // An early start leaves r.ok at its default of true, so only a failure in Startup ends the
    // program here.
    if (!r.ok) return 1;
    if (!begun && !ctx.pgpProgramPath.empty()) OfferPgpDirectory(ctx, ctx.pgpProgramPath);
    UseStoredGnupgHome(ctx);
    view.placeWindow(r.windowPos);

    if (ctx.earlyJob)
        RunJob(ctx, true);  // the start-up job, begun before the window's toolkit
    else
        WriteAndRunJob(ctx, {kStartupJobLine}, true);
    ctx.jobEnded = false;  // the start-up job's result is its key lists
    if (ctx.keys.seckeys.empty() || ctx.keys.pubkeys.empty()) DisableForEmptyRings(ctx.keys, ctx.keyCommands);
    view.redraw();

    if (!args.empty()) {
        view.showWindow();
        return HandleCommandLine(ctx, args);
    }
    // Index 0 is the first entry; it is set before showWindow, which presents listCurrent.
    if (!ctx.lists.listEntries.empty()) ctx.lists.listCurrent = 0;
    view.showWindow();
    return -1;
}

void StoreUserChoice(AppContext& ctx) {
    std::string ignored;
    // A failed write goes unreported, and CloseDown still removes the job files after it.
    ctx.settings.write("user", UserChoice(ctx.keys, ctx.lists), &ignored);
}

void CloseDown(AppContext& ctx) {
    StoreUserChoice(ctx);
    CleanupTemp(ctx.paths);
}

}  // namespace vurd
