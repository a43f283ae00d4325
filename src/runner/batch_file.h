// Writing job files: the batch file with its fixed first lines, the key listing lines that a
// refreshing job appends, and the quoting of file names put into batch lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/environment.h"

namespace vurd {

// Creates or empties a working file (mode 0600, never through a symbolic link) and writes data.
bool WriteWorkingFile(const std::string& path, const std::string& data, std::string* error);
bool AppendWorkingFile(const std::string& path, const std::string& data, std::string* error);

// The lines joined with CR LF, each line ended by one.
std::string JoinBatchLines(const std::vector<std::string>& lines);

// A file name as it is written into a batch line: as it stands, or in double quotes when it
// holds a blank or a character the interpreter treats specially. Names that cannot be written
// safely (a double quote, a line break, a NUL) give nothing, and *error names the file.
std::optional<std::string> BatchName(const std::string& name, std::string* error);

// PgpCommand as it is written into a batch line: the program name (quoted when it needs it)
// and one blank. Nothing, and *error naming it, when the name cannot be written.
std::optional<std::string> PgpPrefix(const WorkingPaths& paths, std::string* error);

// The four lines that list both rings into the listing files; every name as it is written into
// batch lines.
std::vector<std::string> RefreshLines(const std::string& pgpPrefix, const std::string& secRing,
                                      const std::string& pubRing, const std::string& secList,
                                      const std::string& pubList);

// "Cannot write the job file " + batchFile + ": " + why.
std::string JobFileError(const std::string& batchFile, const std::string& why);

// Writes "@echo off", "cls" and the caller's lines into the batch file, replacing it.
// On failure *error names the file and false is returned.
bool WriteBatchFile(const WorkingPaths& paths, const std::vector<std::string>& lines, std::string* error);

}  // namespace vurd
