// The program-wide values that the operations work on: what a job needs (the desktop, the working
// paths, the settings), the option marks, the key tables and lists.
#pragma once

#include <optional>
#include <string>

#include "core/option_set.h"
#include "keys/key_lists.h"
#include "keys/key_tables.h"
#include "operations/job_result.h"
#include "runner/job_context.h"

namespace vurd {

// The start-up steps that BeginStartupEarly took before the window's toolkit started.
struct BegunStartup {
    std::optional<WindowRect> windowPos;  // the stored position to restore, if any
};

struct AppContext : JobContext {
    explicit AppContext(Host& h) : JobContext(h) {}

    OptionSet options;
    std::string ArmorLinesValue;
    std::string SourceFile;
    std::string dialogFileName = "*.*";  // the open-file dialog keeps the name chosen last
    KeyTables keys;
    KeyLists lists;
    KeyCommandStates keyCommands;

    std::string pgpProgramPath;  // our pgp, offered for a new PGP directory
    int keysGeneration = 0;      // increases whenever the key tables and lists are rebuilt
    bool errorShown = false;     // an error message was shown (for the exit status without a window)

    // The next job's name and what the clipboard holds after it, set by the operation before it
    // runs the job; taken into jobFacts when the job runs.
    std::string nextJobName;
    std::string nextClipboardHolds;
    // What the last job came to, filled by RunJob and the clipboard's read-back; jobEnded says that
    // a job has run whose result has not been told yet (TellJobResult).
    JobFacts jobFacts;
    bool jobEnded = false;
    // The result told last, shown by the window until the next job.
    std::optional<JobResult> jobResult;
    // Set when Startup ran before the toolkit (BeginStartupEarly): StartProgram does not run it again.
    std::optional<BegunStartup> startupBegun;

    void message(const std::string& text, int style, const std::string& title) {
        if (style & 16 || title == "Error" || title == "Small Problem") errorShown = true;
        host.messageBox(text, style, title);
    }
    void show(const Notice& n) { message(n.text, n.style, n.title); }
};

}  // namespace vurd
