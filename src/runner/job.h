// Running a job: the program information file, the swap of PGP's configuration file for the
// job's own, the console, the wait, and the clean-up of the job files.
#pragma once

#include <optional>
#include <string>

#include <vector>

#include "core/environment.h"
#include "core/host.h"
#include "runner/job_context.h"

namespace vurd {

// ---- Program information file: how a job runs (our own small text format). ----
struct PifInfo {
    std::string program;   // the batch file
    std::string title;     // the console window's title
    std::string window;    // "maximized" or "normal"
    std::string terminal;  // optional command template for another terminal
};
std::string PifText(const std::string& batchFile);
// Nothing when the text is not a usable information file (empty, garbage, another batch file).
std::optional<PifInfo> ParsePif(const std::string& text, const std::string& batchFile);
// Reads the file, or makes it when it is missing or unusable.
PifInfo EnsurePif(const WorkingPaths& paths);

// ---- The console: which program runs the batch file, and where. ----
// The default xterm uses the scalable DejaVu Sans Mono (fontconfig matches the name without its
// blanks); the desktop host puts in the point size for the screen's resolution and scale.
inline constexpr const char* kDefaultTerminal =
    "xterm -fa DejaVuSansMono -fs {fontsize} -T {title} {maximized} -e {interpreter} {program}";
// VURD_TERMINAL, else the information file's terminal, else defaultTerminal (the default terminal
// of runner/terminals.h). A template that is only the name of a terminal of that table is that
// terminal's own command; {maximized} is the maximizing option of the template's terminal (xterm's
// for one the table does not know). With no display, or the template "inline", the interpreter
// runs in the calling terminal.
ConsoleCommand BuildConsoleCommand(const PifInfo& pif, const std::string& interpreter,
                                   const std::string& envTerminal, bool haveDisplay,
                                   const std::string& defaultTerminal = kDefaultTerminal);
// True when there is a desktop to open windows on (DISPLAY or WAYLAND_DISPLAY).
bool HaveDisplay(const Host& host);

// ---- The configuration swap. ----
// The marker that says: the configuration file in place is the job's own, the user had none.
std::string GeneratedConfigMarker(const WorkingPaths& paths);
std::string JobConfigText(const std::string& user);
bool IsJobConfigText(const std::string& text);
// Puts the user's configuration aside and writes the job's own. On failure nothing of the
// user's is lost, the swap is undone and *error names the file.
bool SwapInJobConfig(const WorkingPaths& paths, const std::string& user, std::string* error);
// Deletes the job's configuration and puts the user's back.
void RestoreUserConfig(const WorkingPaths& paths);

// ---- Jobs. ----
// True when a job is running already, in this program or in another Vurd that uses the same
// temporary directory. The caller shows BusyNotice().
bool JobBusy(const JobContext& ctx);
Notice BusyNotice();

// Runs the batch file that the caller has written; with refresh, the key listing lines are
// appended first (the caller reads the listings afterwards). Waits for the job itself, in any
// terminal, and keeps what its interpreter wrote about it in ctx.lastOutcome. Returns whether the
// job ran; what went wrong on the way is appended to *problems in order, for the caller to show.
bool RunBatch(JobContext& ctx, bool refresh, std::vector<Notice>* problems);

// Starts the job of the batch file that the caller has written as RunBatch would, up to and with
// its console (Host::startJob), and returns without waiting: for a start before the window's
// toolkit is up. Nothing is shown. It does not start when any step has something to say, when the
// console runs inline, or when the desktop cannot be told before the toolkit
// (Host::consoleFontPointsBeforeToolkit gives nothing); the swap of the configuration is then
// undone and the job is left to RunBatch, which runs it as always (the caller writes the batch file
// again). After true, the next RunBatch waits for this job instead of starting one, and reads what
// it came to as for any job.
bool StartBatchEarly(JobContext& ctx, bool refresh);

// Deletes the job files of earlier jobs: vurd*.pgp, vurd*.tmp, names beginning with "vurd"
// without an extension, vurd*.asc. Directories are skipped, links removed themselves, every
// error ignored. The batch and information files stay.
void CleanupTemp(const std::string& tempDir);
// The same in the job folder of the paths, after OpenJobFolder has checked it; nothing is deleted
// in a folder that does not pass.
void CleanupTemp(const WorkingPaths& paths);

}  // namespace vurd
