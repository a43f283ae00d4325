// What a job needs of the program-wide values: the desktop, the working paths, the settings (for
// the user whose key signs), the batch interpreter and whether a job is running. The operations'
// context holds these and more.
#pragma once

#include <string>

#include "core/environment.h"
#include "core/host.h"
#include "core/settings.h"

namespace vurd {

struct JobContext {
    explicit JobContext(Host& h) : host(h) {}

    Host& host;
    WorkingPaths paths;
    Settings settings;
    std::string interpreterPath;  // the batch interpreter that runs job files
    bool jobRunning = false;
};

}  // namespace vurd
