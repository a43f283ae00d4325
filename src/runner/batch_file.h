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

// The files directly in the job folder (paths.TempDir) are opened relative to that folder, after
// OpenJobFolder has checked that it is still the folder chosen at start, private to the user, and
// never through a symbolic link; any other path as WriteWorkingFile does. *error holds the reason
// (an errno text, or what is wrong with the folder).
bool WriteJobFile(const WorkingPaths& paths, const std::string& path, const std::string& data,
                  std::string* error);
bool AppendJobFile(const WorkingPaths& paths, const std::string& path, const std::string& data,
                   std::string* error);

enum class JobFileRead { kRead, kMissing, kNotOwn, kFailed };
// Reads a file of the job folder: kRead only for a regular file of the user's own, not a link, that
// nobody else may write to (in a folder that Vurd made, nobody else reaches it anyway), kNotOwn
// otherwise; kFailed when the folder does not pass the check or the file cannot be read, with
// *error. Other paths: the same checks of the file.
JobFileRead ReadJobFile(const WorkingPaths& paths, const std::string& path, std::string* text,
                        std::string* error);

// The lines joined with CR LF, each line ended by one.
std::string JoinBatchLines(const std::vector<std::string>& lines);

// A file name as it is written into a batch line: as it stands, or in double quotes when it
// holds a blank or a character the interpreter treats specially. Names that cannot be written
// safely (a double quote, a line break, a NUL) give nothing, and *error names the file.
std::optional<std::string> BatchName(const std::string& name, std::string* error);

// PgpCommand as it is written into a batch line: the program name (quoted when it needs it)
// and one blank. Nothing, and *error naming it, when the name cannot be written.
std::optional<std::string> PgpPrefix(const WorkingPaths& paths, std::string* error);

// One name that a job writes into its lines, and where its batch word (BatchName's form) goes.
struct JobName {
    std::string name;
    std::string* word;
};

// Every word of a job's lines that comes from outside: with `pgp`, PgpCommand as PgpPrefix writes
// it, first; then each name as BatchName writes it. Every name is tried, so that each one that
// cannot be written is named: false then, each reason appended to *refusals in that order.
bool QuoteJobNames(const WorkingPaths& paths, std::string* pgp, const std::vector<JobName>& names,
                   std::vector<std::string>* refusals);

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
