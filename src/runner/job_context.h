// What a job needs of the program-wide values: the desktop, the working paths, the settings (for
// the user whose key signs), the batch interpreter, whether a job is running and what the last
// one came to. The operations' context holds these and more.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/environment.h"
#include "core/host.h"
#include "core/settings.h"
#include "runner/batch/batch_outcome.h"

namespace vurd {

struct StartedJob;  // runner/job.cpp

struct JobContext {
    explicit JobContext(Host& h) : host(h) {}

    Host& host;
    WorkingPaths paths;
    Settings settings;
    std::string interpreterPath;  // the batch interpreter that runs job files
    bool jobRunning = false;
    // What the last job came to, as its batch interpreter wrote it; nothing when it wrote nothing.
    std::optional<BatchOutcome> lastOutcome;
    // A job whose console StartBatchEarly started; the next RunBatch waits for it.
    std::shared_ptr<StartedJob> earlyJob;
};

}  // namespace vurd
