// Decrypting one input file or checking its signature (PGP decides which), as a job after which
// the key listings are read again.
#pragma once

#include <string>
#include <vector>

#include "core/option_set.h"

namespace vurd {

struct AppContext;

// Clipboard mode: pgpCommand, inputFile, " -o ", clipOutFile. Otherwise pgpCommand, the output
// name switch ("-p " for the original name, "-m " for the screen; the latter wins) and inputFile.
std::string DecryptCommandLine(const OptionSet& options, const std::string& pgpCommand,
                               const std::string& inputFile, const std::string& clipOutFile);

// The job's own lines: the command, then "pause" when Pause at end is marked.
std::vector<std::string> DecryptLines(const OptionSet& options, const std::string& pgpCommand,
                                      const std::string& inputFile, const std::string& clipOutFile);

// Decrypts InputFile; shows a message and stops when the file is missing.
void Decrypt(AppContext& ctx, const std::string& InputFile);

}  // namespace vurd
