// The program-wide values that the operations work on: what a job needs (the desktop, the working
// paths, the settings), the option marks, the key tables and lists.
#pragma once

#include <string>

#include "core/option_set.h"
#include "keys/key_lists.h"
#include "keys/key_tables.h"
#include "runner/job_context.h"

namespace vurd {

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

    void message(const std::string& text, int style, const std::string& title) {
        if (style & 16 || title == "Error" || title == "Small Problem") errorShown = true;
        host.messageBox(text, style, title);
    }
    void show(const Notice& n) { message(n.text, n.style, n.title); }
};

}  // namespace vurd
