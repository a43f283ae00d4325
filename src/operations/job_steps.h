// The steps every job of an operation takes, each showing what went wrong once: the opening (no
// other job running, the files of earlier jobs deleted), the words quoted for its batch lines (pgp's
// command and every name the job needs, at once), the batch file, and the run, after which a
// refreshing job has the key listings read again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runner/batch_file.h"

namespace vurd {

struct AppContext;

// False, after the "job is already running" message, when a job is running; otherwise the job
// files of earlier jobs are deleted and true returned.
bool OpenJob(AppContext& ctx);

// The runner's QuoteJobNames as a command takes it: pgp's command (with `pgp`) and every name
// quoted, each refusal shown ("Error", exclamation). False, with nothing run, when any is refused.
bool QuoteJobNamesOrShowRefusals(AppContext& ctx, std::string* pgp, const std::vector<JobName>& names);

// WriteBatchFile of the runner, a failure shown ("Error", exclamation).
bool WriteBatchFile(AppContext& ctx, const std::vector<std::string>& lines);

// Runs the written batch file (RunBatch) and shows what went wrong; with refresh, once the job
// has run to its end, the key rings are loaded again (LoadKeyRings), a missing listing shown and
// the keys that cannot receive marked. A job ended before its end leaves the lists as they were.
// What the job came to is kept in ctx.jobFacts for TellJobResult. Returns whether the job ran.
bool RunJob(AppContext& ctx, bool refresh);

// When a job has run since the last call: composes its result into ctx.jobResult and sends it as
// a desktop notification. Returns whether there was one.
bool TellJobResult(AppContext& ctx);

// Writes the lines into the batch file and runs it: WriteBatchFile, then RunJob.
bool WriteAndRunJob(AppContext& ctx, const std::vector<std::string>& lines, bool refresh);

}  // namespace vurd
