/*
 * Writes, extends and reads a job's working files, and builds the text of its batch lines. A path
 * directly inside paths.TempDir is opened relative to the descriptor that OpenJobFolder returns,
 * any other path by its full name, and both ways of writing end in WriteAndClose. Names have to
 * pass through BatchName or PgpPrefix before they are put into lines, because RefreshLines and
 * JoinBatchLines insert strings exactly as they get them. WriteBatchFile then joins the finished
 * lines and replaces the batch file.
 */
#include "runner/batch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "runner/batch/batch_word.h"

namespace vurd {
namespace {

// A write may take only part of the data: of 100 bytes it may accept 60, then p moves on by 60 and
// the loop offers the other 40. On failure errno is left as write set it, for the caller to read.
bool WriteAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the data into the descriptor that was just opened (`openError`: errno of the open when it
// failed) and closes it; *error says why when anything failed.
bool WriteAndClose(int fd, int openError, const std::string& data, std::string* error) {
    if (fd < 0) {
        if (error) *error = std::strerror(openError);
        return false;
    }
    bool ok = WriteAll(fd, data);
    int saved = errno;
    // The close can overwrite errno, so the write's error was saved first. An error from close
    // counts only when the write succeeded; otherwise the earlier reason is kept.
    if (::close(fd) != 0 && ok) ok = false, saved = errno;
    if (!ok && error) *error = std::strerror(saved);
    return ok;
}

// extraFlags is O_TRUNC to replace or O_APPEND to extend. Mode 0600 applies only to a file created
// here; an existing one keeps its mode.
bool WriteWith(const std::string& path, const std::string& data, int extraFlags, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
    return WriteAndClose(fd, errno, data, error);
}

// The name of `path` inside the job folder, or "" when it is not directly in it.
std::string NameInJobFolder(const WorkingPaths& paths, const std::string& path) {
    const std::string prefix = paths.TempDir + "/";
    // With TempDir "/tmp/j", "/tmp/j/a.bat" gives "a.bat", while "/tmp/j/x/a.bat" and "/tmp/j/"
    // give "". The comparison is purely textual, so another spelling of the same folder also gives
    // "".
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return "";
    const std::string name = path.substr(prefix.size());
    return name.find('/') == std::string::npos && name != "." && name != ".." ? name : "";
}

bool WriteJobWith(const WorkingPaths& paths, const std::string& path, const std::string& data, int extraFlags,
                  std::string* error) {
    const std::string name = NameInJobFolder(paths, path);
    if (name.empty()) return WriteWith(path, data, extraFlags, error);
    const int dir = OpenJobFolder(paths.TempDir, paths.TempDirIdentity, error);
    if (dir < 0) return false;
    const int fd =
        ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
    // Saved before the folder is closed, since that close may change errno.
    const int openError = errno;
    ::close(dir);
    return WriteAndClose(fd, openError, data, error);
}

}  // namespace

bool WriteJobFile(const WorkingPaths& paths, const std::string& path, const std::string& data,
                  std::string* error) {
    return WriteJobWith(paths, path, data, O_TRUNC, error);
}

bool AppendJobFile(const WorkingPaths& paths, const std::string& path, const std::string& data,
                   std::string* error) {
    return WriteJobWith(paths, path, data, O_APPEND, error);
}

JobFileRead ReadJobFile(const WorkingPaths& paths, const std::string& path, std::string* text,
                        std::string* error) {
    const std::string name = NameInJobFolder(paths, path);
    int fd = -1, openError = 0;
    if (name.empty()) {
        // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG
        // test below then rejects it.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        openError = errno;
    } else {
        const int dir = OpenJobFolder(paths.TempDir, paths.TempDirIdentity, error);
        if (dir < 0) return JobFileRead::kFailed;
        fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        openError = errno;
        ::close(dir);
    }
    if (fd < 0) {
        if (openError == ENOENT) return JobFileRead::kMissing;
        // O_NOFOLLOW makes open fail with ELOOP on a symbolic link, so a link counts as kNotOwn.
        // Like kMissing, this result leaves *error without a reason.
        if (openError == ELOOP) return JobFileRead::kNotOwn;
        if (error) *error = std::strerror(openError);
        return JobFileRead::kFailed;
    }
    // In a folder that Vurd made (mode 0700) nobody else reaches the file whatever its mode says.
    const bool othersReach = name.empty() || !paths.TempDirIdentity.made;
    struct stat st {};
    // The checks use the open descriptor, so they concern the very file that is read afterwards. A
    // file with mode 0664 is refused outside the job folder but accepted in one with
    // TempDirIdentity.made set.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        (othersReach && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
        ::close(fd);
        return JobFileRead::kNotOwn;
    }
    std::string data;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (error) *error = std::strerror(errno);
            ::close(fd);
            return JobFileRead::kFailed;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Assigned only after the whole file was read, so a failed read leaves *text unchanged.
    if (text) *text = std::move(data);
    return JobFileRead::kRead;
}

bool WriteWorkingFile(const std::string& path, const std::string& data, std::string* error) {
    return WriteWith(path, data, O_TRUNC, error);
}

bool AppendWorkingFile(const std::string& path, const std::string& data, std::string* error) {
    return WriteWith(path, data, O_APPEND, error);
}

std::string JoinBatchLines(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + CrLf;
    return s;
}

std::optional<std::string> BatchName(const std::string& name, std::string* error) {
    // A relative name that begins with "-" would be read by PGP as an option.
    const std::string safe = (!name.empty() && name[0] == '-') ? "./" + name : name;
    return QuoteBatchWord(safe, error);
}

std::optional<std::string> PgpPrefix(const WorkingPaths& paths, std::string* error) {
    std::string program = paths.PgpCommand;
    // One trailing blank is dropped before quoting, or it would count as part of the program's
    // name; PgpPrefix puts a blank back after the quoted word.
    if (!program.empty() && program.back() == ' ') program.pop_back();
    auto quoted = BatchName(program, error);
    if (!quoted) return std::nullopt;
    return *quoted + " ";
}

bool QuoteJobNames(const WorkingPaths& paths, std::string* pgp, const std::vector<JobName>& names,
                   std::vector<std::string>* refusals) {
    bool all = true;
    std::string why;
    // The word is built, and `why` filled, before the body runs, so the reason pushed belongs to
    // this name. A refused name leaves *into unchanged.
    const auto put = [&](std::optional<std::string> word, std::string* into) {
        if (word) return void(*into = std::move(*word));
        all = false;
        if (refusals) refusals->push_back(why);
    };
    if (pgp) put(PgpPrefix(paths, &why), pgp);
    for (const JobName& n : names) put(BatchName(n.name, &why), n.word);
    return all;
}

std::vector<std::string> RefreshLines(const std::string& pgpPrefix, const std::string& secRing,
                                      const std::string& pubRing, const std::string& secList,
                                      const std::string& pubList) {
    return {
        "echo gathering secret ring information...",
        pgpPrefix + " -kvvc " + QuoteChar + " " + QuoteChar + " " + secRing + ">" + secList,
        "echo gathering public ring information...",
        pgpPrefix + " -kvvc " + QuoteChar + " " + QuoteChar + " " + pubRing + ">" + pubList,
    };
}

std::string JobFileError(const std::string& batchFile, const std::string& why) {
    return "Cannot write the job file " + batchFile + ": " + why;
}

bool WriteBatchFile(const WorkingPaths& paths, const std::vector<std::string>& lines, std::string* error) {
    std::vector<std::string> all = {"@echo off", "cls"};
    all.insert(all.end(), lines.begin(), lines.end());
    std::string why;
    if (WriteJobFile(paths, paths.BatchFile, JoinBatchLines(all), &why)) return true;
    if (error) *error = JobFileError(paths.BatchFile, why);
    return false;
}

}  // namespace vurd
