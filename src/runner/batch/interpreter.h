// The batch interpreter: runs the lines of a job's batch file one after the other (see batch_line.h for the
// forms it knows). Programs are started directly by path, never through a shell; the interpreter waits for
// each. A line that cannot run prints a message and the batch goes on with the next line.
#pragma once

#include <string>

namespace vurd {

// Runs the batch file at `path`. Returns 0 when the end of the file is reached, 1 when the file cannot be
// read.
int RunBatchFile(const std::string& path);

}  // namespace vurd
