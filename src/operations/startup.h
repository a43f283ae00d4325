// Start-up: fixes every working path from the environment, checks for the sound file,
// loads the option marks and the ring paths, and reads the stored window position; then the
// whole start-up sequence of the program, and the closing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"

namespace vurd {

struct AppContext;

struct StartupResult {
    bool ok = true;                       // false: the program cannot run jobs safely (message shown)
    std::optional<WindowRect> windowPos;  // the stored position to restore, if any
};

// soundFileDirs are the directories searched for "kennel.wav", in order: the current directory,
// then the installed data directory.
StartupResult Startup(AppContext& ctx, const std::vector<std::string>& soundFileDirs = {"."});

// The start-up sequence's first steps taken before the window's toolkit has started, so that
// the start-up job's console comes up while the toolkit does: Startup, the GnuPG home for the
// jobs, and the start-up job up to its console (StartBatchEarly). Only when nothing of it has
// anything to show or ask: a message of Startup's, the first start's offer of a PGP directory, a
// job that cannot start at once. Returns whether the job's console was started; StartProgram then
// takes up the sequence from there (ctx.startupBegun), and without it runs the whole sequence.
bool BeginStartupEarly(AppContext& ctx, const std::vector<std::string>& soundFileDirs);

// What the start-up sequence asks of the window.
class StartupView {
  public:
    virtual ~StartupView() = default;
    // Puts the window at the stored place (if any), lays out its controls and redraws the status
    // line, the marks and the lists.
    virtual void placeWindow(const std::optional<WindowRect>& stored) = 0;
    // Redraws the marks, the enabled states and the lists from the context.
    virtual void redraw() = 0;
    // Shows the window; List1's current entry is ctx.lists.listCurrent.
    virtual void showWindow() = 0;
};

// The start-up sequence: Startup, the first-start offer of a PGP directory (and of rings filled
// from the GnuPG home), the GnuPG home the rings were filled from for the jobs, the first listing
// job, the key commands disabled for an empty ring, and, with arguments, the command-line start.
// Returns the exit status when the program should end at once (a command-line start, or a start
// that cannot go on), or -1 to run normally.
int StartProgram(AppContext& ctx, const std::vector<std::string>& soundFileDirs,
                 const std::vector<std::string>& args, StartupView& view);

// Closing: stores the user choice and deletes the job files. The view then closes help and ends.
void StoreUserChoice(AppContext& ctx);
void CloseDown(AppContext& ctx);

}  // namespace vurd
