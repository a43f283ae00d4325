// The program-wide values that the operations work on: the working paths, the settings,
// the option marks, the key tables and lists, and the desktop.
#pragma once

#include <string>

#include "core/environment.h"
#include "core/option_set.h"
#include "core/settings.h"
#include "keys/key_lists.h"
#include "keys/key_tables.h"
#include "runner/host.h"

namespace vurd {

struct AppContext {
    explicit AppContext(Host& h) : host(h) {}

    Host& host;
    WorkingPaths paths;
    Settings settings;
    OptionSet options;
    std::string ArmorLinesValue;
    std::string SourceFile;
    std::string dialogFileName = "*.*";  // the open-file dialog keeps the name chosen last
    KeyTables keys;
    KeyLists lists;
    KeyCommandStates keyCommands;

    std::string interpreterPath;  // the batch interpreter that runs job files
    std::string pgpProgramPath;   // our pgp, offered for a new PGP directory
    bool jobRunning = false;
    int keysGeneration = 0;   // increases whenever the key tables and lists are rebuilt
    bool errorShown = false;  // an error message was shown (for the exit status without a window)

    void message(const std::string& text, int style, const std::string& title) {
        if (style & 16 || title == "Error" || title == "Small Problem") errorShown = true;
        host.messageBox(text, style, title);
    }
};

}  // namespace vurd
