// Writing job files: the batch file with its fixed first lines, the key listing lines that a
// refreshing job appends, and the quoting of file names put into batch lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/environment.h"

namespace vurd {

struct AppContext;

// Creates or empties a working file (mode 0600, never through a symbolic link) and writes data.
bool WriteWorkingFile(const std::string& path, const std::string& data, std::string* error);
bool AppendWorkingFile(const std::string& path, const std::string& data, std::string* error);

// The lines joined with CR LF, each line ended by one.
std::string JoinBatchLines(const std::vector<std::string>& lines);

// A file name as it is written into a batch line: as it stands, or in double quotes when it
// holds a blank or a character the interpreter treats specially. Names that cannot be written
// safely (a double quote, a line break, a NUL) give nothing, and a message naming the file is shown.
std::optional<std::string> BatchName(AppContext& ctx, const std::string& name);

// PgpCommand as it is written into a batch line: the program name (quoted when it needs it)
// and one blank. Nothing, after a message naming it, when the name cannot be written.
std::optional<std::string> PgpPrefix(AppContext& ctx);

// The four lines that list both rings into the listing files; every name as it is written into
// batch lines.
std::vector<std::string> RefreshLines(const std::string& pgpPrefix, const std::string& secRing,
                                      const std::string& pubRing, const std::string& secList,
                                      const std::string& pubList);

// Writes "@echo off", "cls" and the caller's lines into the batch file, replacing it.
// On failure a message naming the file is shown and false returned.
bool WriteBatchFile(AppContext& ctx, const std::vector<std::string>& lines);

}  // namespace vurd
