#include "runner/job.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/ini_store.h"
#include "core/text.h"
#include "runner/batch/batch_outcome.h"
#include "runner/batch_file.h"
#include "runner/terminals.h"

namespace vurd {
namespace {

constexpr const char* kPifSection = "Vurd job";

// lstat does not follow links, so a dangling link counts as existing and SwapInJobConfig moves it
// aside like a real configuration.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Runs of blanks and tabs part words and never make empty ones. Quotes mean nothing here, so a
// word of a template gets a blank only through a placeholder's value.
std::vector<std::string> SplitWords(const std::string& s) {
    std::vector<std::string> words;
    std::string cur;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            if (!cur.empty()) words.push_back(cur), cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) words.push_back(cur);
    return words;
}

// The search goes on behind the inserted text, so a value that contains its own placeholder is not
// expanded again. The text searched for must not be empty.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

// ---------------------------------------------------------------- information file

std::string PifText(const std::string& batchFile) {
    return "; How Vurd runs a job. Made when missing; you may edit it.\n"
           "; terminal= picks another terminal: a command whose words may hold {title}, {maximized},\n"
           "; {interpreter} and {program}; \"inline\" runs jobs in the terminal that started Vurd.\n"
           "[" +
           std::string(kPifSection) +
           "]\n"
           "program=" +
           batchFile +
           "\n"
           "title=Vurd\n"
           "window=maximized\n"
           "terminal=\n";
}

std::optional<PifInfo> ParsePif(const std::string& text, const std::string& batchFile) {
    PifInfo p;
    p.program = IniLookup(text, kPifSection, "program");
    p.title = IniLookup(text, kPifSection, "title");
    p.window = IniLookup(text, kPifSection, "window");
    p.terminal = IniLookup(text, kPifSection, "terminal");
    // The program must be this very batch file, so an information file written for another folder
    // is refused and EnsurePif makes a new one.
    if (p.program != batchFile || p.title.empty()) return std::nullopt;
    if (p.window != "normal") p.window = "maximized";
    return p;
}

PifInfo EnsurePif(const WorkingPaths& paths) {
    // It names the terminal command that runs the job: only the user's own file is read.
    std::string text, ignored;
    if (ReadJobFile(paths, paths.PifFile, &text, &ignored) == JobFileRead::kRead)
        if (auto p = ParsePif(text, paths.BatchFile)) return *p;
    // Missing or unusable: make it anew. Should that fail, the job still runs as it would.
    WriteJobFile(paths, paths.PifFile, PifText(paths.BatchFile), &ignored);
    // The result is used directly, so PifText and ParsePif must stay in step: whatever PifText
    // writes for a batch file has to be accepted for the same batch file.
    return *ParsePif(PifText(paths.BatchFile), paths.BatchFile);
}

// ---------------------------------------------------------------- console

ConsoleCommand BuildConsoleCommand(const PifInfo& pif, const std::string& interpreter,
                                   const std::string& envTerminal, bool haveDisplay,
                                   const std::string& defaultTerminal) {
    ConsoleCommand c;
    std::string tmpl =
        !envTerminal.empty() ? envTerminal : (!pif.terminal.empty() ? pif.terminal : defaultTerminal);
    // "inline" counts from any of the three sources. Here the interpreter is started directly, so
    // title and window have no effect.
    if (!haveDisplay || tmpl == "inline") {
        c.inlineConsole = true;
        c.terminalName = "inline";
        c.argv = {interpreter, pif.program};
        return c;
    }
    const TerminalRow* row = nullptr;
    // Only a bare name, without blank, tab, slash or brace, is exchanged for the table's command:
    // "foot" becomes foot's full template, while "/usr/bin/foot {maximized}" stays as written.
    if (tmpl.find_first_of(" \t/{") == std::string::npos && (row = FindTerminal(tmpl))) tmpl = row->command;
    const std::vector<std::string> words = SplitWords(tmpl);
    // A template of the user's own still finds its row by its first word, so "/usr/bin/foot
    // {maximized}" gets "--maximized" and not xterm's option.
    if (!row && !words.empty()) row = FindTerminal(words.front());
    const std::string maximized =
        pif.window != "maximized" ? "" : (row ? row->maximized : std::string("-maximized"));
    for (std::string w : words) {
        // Standing alone, the placeholder becomes as many arguments as the option has words: two
        // for alacritty's "-o window.startup_mode=Maximized", none when it is empty. Plain
        // replacement would pass one joined or one empty argument.
        if (w == "{maximized}") {
            for (const std::string& m : SplitWords(maximized)) c.argv.push_back(m);
            continue;
        }
        // Values are put in after the split, so blanks in them never make new words.
        ReplaceAll(w, "{title}", pif.title);
        ReplaceAll(w, "{interpreter}", interpreter);
        ReplaceAll(w, "{program}", pif.program);
        ReplaceAll(w, "{maximized}", maximized);
        c.argv.push_back(w);
    }
    // The name is used in RunBatch's messages. argv can be empty, for instance when the template
    // holds only blanks.
    c.terminalName = c.argv.empty() ? tmpl : c.argv.front();
    return c;
}

// ---------------------------------------------------------------- configuration swap

std::string GeneratedConfigMarker(const WorkingPaths& paths) {
    return paths.PgpDir + "/config.gen";
}

// IsJobConfigText must recognise every text made here, so a change of the format has to be made in
// both.
std::string JobConfigText(const std::string& user) {
    std::string t = ConfigText() + CrLf;
    if (!user.empty()) t += "MyName=0x" + user + CrLf;
    return t;
}

// Tells a configuration left by a killed job from one of the user's. The user part may be anything
// on one line, since the earlier job may have run for another user; one more line after it makes
// the text count as the user's.
bool IsJobConfigText(const std::string& text) {
    const std::string base = ConfigText() + CrLf;
    if (text == base) return true;
    if (text.compare(0, base.size(), base) != 0) return false;
    std::string rest = text.substr(base.size());
    const std::string prefix = "MyName=0x";
    // The prefix has 9 characters, so at least 11 are needed with the line end. "MyName=0xAB" and
    // its CR LF are 13 long, which leaves 13 - 9 - 2 = 2 characters, "AB", as the user.
    if (rest.size() < prefix.size() + 2 || rest.compare(0, prefix.size(), prefix) != 0) return false;
    if (rest.compare(rest.size() - 2, 2, CrLf) != 0) return false;
    std::string user = rest.substr(prefix.size(), rest.size() - prefix.size() - 2);
    return !user.empty() && user.find_first_of("\r\n") == std::string::npos;
}

bool SwapInJobConfig(const WorkingPaths& p, const std::string& user, std::string* error) {
    const std::string marker = GeneratedConfigMarker(p);
    if (!Exists(p.SavedConfigFile) && Exists(p.ConfigFile)) {
        auto text = ReadWholeFile(p.ConfigFile);
        bool leftByKilledJob = Exists(marker) && text && IsJobConfigText(*text);
        if (leftByKilledJob) {
            ::unlink(p.ConfigFile.c_str());
        } else if (::rename(p.ConfigFile.c_str(), p.SavedConfigFile.c_str()) != 0) {
            if (error)
                *error = "Cannot put the PGP configuration " + p.ConfigFile + " aside as " +
                         p.SavedConfigFile + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!Exists(p.SavedConfigFile)) {
        std::string ignored;
        WriteWorkingFile(marker, "", &ignored);
    }
    std::string why;
    if (!WriteFileAtomically(p.ConfigFile, JobConfigText(user), &why)) {
        if (error) *error = "Cannot write the PGP configuration " + p.ConfigFile + ": " + why;
        RestoreUserConfig(p);
        return false;
    }
    return true;
}

// Call this only after SwapInJobConfig: without a saved file, whatever configuration is in place
// is deleted for good. The marker goes last, so that being killed halfway never leaves the job's
// configuration without it.
void RestoreUserConfig(const WorkingPaths& p) {
    ::unlink(p.ConfigFile.c_str());
    if (Exists(p.SavedConfigFile)) ::rename(p.SavedConfigFile.c_str(), p.ConfigFile.c_str());
    ::unlink(GeneratedConfigMarker(p).c_str());
}

// ---------------------------------------------------------------- jobs

namespace {

// Holds the lock file of the temporary directory for the time of one job.
class JobLock {
  public:
    explicit JobLock(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The lock belongs to the open descriptor, so the system drops it when the process dies
        // and a stale lock file blocks nobody. LOCK_NB makes a second job fail at once instead of
        // waiting.
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -2;
        }
    }
    ~JobLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool heldByOther() const { return fd_ == -2; }

  private:
    // At 0 or above the lock is held; -1 means that the lock file could not be opened, which does
    // not count as busy; -2 means that the lock was refused.
    int fd_ = -1;
};

// The FIFO through which the job's interpreter tells that it has started and ended, made anew
// for each job (in the checked job folder `dir`) and removed after it. "" when it cannot be made
// (the wait is then for the console program alone).
std::string BaseName(const std::string& path) {
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
    return path.substr(path.rfind('/') + 1);
}

std::string MakeJobFifo(int dir, const std::string& path) {
    const std::string name = BaseName(path);
    ::unlinkat(dir, name.c_str(), 0);
    // mkfifoat fails on a name that exists, hence the removal before it. The FIFO is made relative
    // to the checked folder, but the full path is returned, for the console command.
    return ::mkfifoat(dir, name.c_str(), 0600) == 0 ? path : "";
}

// The job folder, open for the time of one use; -1 when it does not pass OpenJobFolder's check.
class FolderHandle {
  public:
    FolderHandle(const WorkingPaths& p, std::string* error)
        : fd_(OpenJobFolder(p.TempDir, p.TempDirIdentity, error)) {}
    ~FolderHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

std::string DefaultTerminal(const Host& host) {
    std::string path = host.env("PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    return DefaultTerminalCommand([&path](const std::string& p) { return !FindInPath(p, path).empty(); },
                                  !host.env("DISPLAY").empty(), !host.env("WAYLAND_DISPLAY").empty());
}

}  // namespace

bool HaveDisplay(const Host& host) {
    return !host.env("DISPLAY").empty() || !host.env("WAYLAND_DISPLAY").empty();
}

Notice BusyNotice() {
    return {"A job is already running. Finish it in its console window first.", kMsgIconInformation, "Vurd"};
}

// The probe holds the lock only until this returns, so the answer can be out of date at once;
// RunBatch therefore takes the lock itself and does not rely on an earlier call.
bool JobBusy(const JobContext& ctx) {
    if (ctx.jobRunning) return true;
    JobLock probe(ctx.paths.JobLockFile);
    return probe.heldByOther();
}

// One job from its lock to its outcome: what RunBatch holds while the console runs.
struct StartedJob {
    explicit StartedJob(const WorkingPaths& p, std::string* folderFault)
        : lock(p.JobLockFile), folder(p, folderFault) {}
    JobLock lock;
    FolderHandle folder;
    ConsoleCommand cmd;
    std::string outcomeFile;
};

namespace {

using ProblemSink = std::function<void(std::string)>;

// The key listing lines appended to the batch file.
void AppendRefreshLines(const WorkingPaths& p, const ProblemSink& problem) {
    std::string prefix, sec, pub, secList, pubList;
    std::vector<std::string> refusals;
    const bool quoted = QuoteJobNames(
        p, &prefix,
        {{p.SecRingPath, &sec}, {p.PubRingPath, &pub}, {p.SecListFile, &secList}, {p.PubListFile, &pubList}},
        &refusals);
    for (std::string& why : refusals) problem(std::move(why));
    if (!quoted) return;
    std::string failure;
    const auto lines = RefreshLines(prefix, sec, pub, secList, pubList);
    if (!AppendJobFile(p, p.BatchFile, JoinBatchLines(lines), &failure))
        problem(JobFileError(p.BatchFile, failure));
}

// Everything before the console: the lock, the folder's check, the listing lines, the information
// file and the console command. Nothing when the job cannot run (the problems say why).
std::unique_ptr<StartedJob> PrepareJob(JobContext& ctx, bool refresh, const ProblemSink& problem,
                                       std::vector<Notice>* problems) {
    if (ctx.jobRunning) {
        if (problems) problems->push_back(BusyNotice());
        return nullptr;
    }
    const WorkingPaths& p = ctx.paths;
    std::string folderFault;
    auto job = std::make_unique<StartedJob>(p, &folderFault);
    if (job->lock.heldByOther()) {
        if (problems) problems->push_back(BusyNotice());
        return nullptr;
    }
    if (job->folder.fd() < 0) {
        ctx.lastOutcome.reset();
        problem("The job does not run: " + folderFault + ". Start Vurd again.");
        return nullptr;
    }
    if (refresh) AppendRefreshLines(p, problem);
    PifInfo pif = EnsurePif(p);
    job->cmd = BuildConsoleCommand(pif, ctx.interpreterPath, ctx.host.env("VURD_TERMINAL"),
                                   HaveDisplay(ctx.host), DefaultTerminal(ctx.host));
    job->outcomeFile = OutcomeFileFor(p.BatchFile);
    return job;
}

// The user's configuration put aside, what an earlier job wrote removed, the job's FIFO made.
bool ReadyJobFiles(JobContext& ctx, StartedJob& job, const ProblemSink& problem) {
    const WorkingPaths& p = ctx.paths;
    std::string why;
    if (!SwapInJobConfig(p, ctx.settings.read("user"), &why)) {
        problem(why);
        return false;
    }
    // What an earlier job wrote is never taken for this one's.
    ::unlinkat(job.folder.fd(), BaseName(job.outcomeFile).c_str(), 0);
    ctx.lastOutcome.reset();
    job.cmd.jobFifo = MakeJobFifo(job.folder.fd(), JobFifoFor(p.BatchFile));
    ctx.jobRunning = true;
    return true;
}

// After the console: the FIFO removed, the user's configuration back.
void ReleaseJobFiles(JobContext& ctx, StartedJob& job) {
    ctx.jobRunning = false;
    if (!job.cmd.jobFifo.empty()) ::unlinkat(job.folder.fd(), BaseName(job.cmd.jobFifo).c_str(), 0);
    RestoreUserConfig(ctx.paths);
}

// What the job wrote about itself, believed only from the user's own file in the folder chosen at start.
bool ReadOutcome(JobContext& ctx, const StartedJob& job, const ProblemSink& problem) {
    const WorkingPaths& p = ctx.paths;
    std::string folderFault;
    {
        FolderHandle after(p, &folderFault);
        if (after.fd() < 0) {
            problem("Nothing that the job wrote is read: " + folderFault + ". Start Vurd again.");
            return false;
        }
    }
    std::string text;
    switch (ReadJobFile(p, job.outcomeFile, &text, &folderFault)) {
        case JobFileRead::kRead:
            ctx.lastOutcome = ParseOutcome(text);
            break;
        case JobFileRead::kMissing:
            break;
        case JobFileRead::kNotOwn:
            problem("The job's outcome file " + job.outcomeFile +
                    " is not your own file; what it says is not believed.");
            break;
        case JobFileRead::kFailed:
            problem("What the job came to cannot be read: " + folderFault + ".");
            break;
    }
    return true;
}

bool FinishJob(JobContext& ctx, StartedJob& job, const JobOutcome& outcome, const ProblemSink& problem) {
    ReleaseJobFiles(ctx, job);
    const auto pickAnother = ". Pick another terminal with VURD_TERMINAL or in " + ctx.paths.PifFile + ".";
    if (!outcome.started) {
        problem("Cannot start the console window \"" + job.cmd.terminalName + "\": " + outcome.error +
                pickAnother);
        return false;
    }
    if (outcome.endedWithoutJob) {
        problem("The console window \"" + job.cmd.terminalName + "\" ended without running the job" +
                pickAnother);
        return false;
    }
    return ReadOutcome(ctx, job, problem);
}

}  // namespace

bool RunBatch(JobContext& ctx, bool refresh, std::vector<Notice>* problems) {
    const ProblemSink problem = [problems](std::string text) {
        if (problems) problems->push_back({std::move(text), kMsgIconExclamation, "Error"});
    };
    if (ctx.earlyJob) {
        std::shared_ptr<StartedJob> early = std::move(ctx.earlyJob);
        return FinishJob(ctx, *early, ctx.host.awaitJob(), problem);
    }
    std::unique_ptr<StartedJob> job = PrepareJob(ctx, refresh, problem, problems);
    if (!job || !ReadyJobFiles(ctx, *job, problem)) return false;
    const JobOutcome outcome = ctx.host.runJob(job->cmd);
    return FinishJob(ctx, *job, outcome, problem);
}

namespace {

// The console's words as started before the toolkit: the font size filled in and the program by
// its full path, as the toolkit would start it. Nothing when the desktop cannot be told yet (the
// toolkit then decides), or the program is not found (RunBatch then names it).
std::optional<std::vector<std::string>> EarlyConsoleWords(const JobContext& ctx, const ConsoleCommand& cmd) {
    if (cmd.inlineConsole || cmd.argv.empty()) return std::nullopt;
    const std::optional<int> points = ctx.host.consoleFontPointsBeforeToolkit();
    if (!points) return std::nullopt;
    std::vector<std::string> argv = cmd.argv;
    FillConsoleFontSize(argv, *points);
    std::string path = ctx.host.env("PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    argv.front() = FindInPath(argv.front(), path);
    if (argv.front().empty()) return std::nullopt;
    return argv;
}

}  // namespace

bool StartBatchEarly(JobContext& ctx, bool refresh) {
    if (ctx.earlyJob || ctx.jobRunning) return false;
    bool quiet = true;
    const ProblemSink problem = [&quiet](std::string) { quiet = false; };
    std::vector<Notice> problems;
    std::unique_ptr<StartedJob> job = PrepareJob(ctx, refresh, problem, &problems);
    if (!job || !quiet || !problems.empty()) return false;
    std::optional<std::vector<std::string>> words = EarlyConsoleWords(ctx, job->cmd);
    // A configuration that cannot be swapped now is left to RunBatch, which says so.
    if (!words || !ReadyJobFiles(ctx, *job, problem)) return false;
    ConsoleCommand started = job->cmd;
    started.argv = std::move(*words);
    std::string why;
    if (!ctx.host.startJob(started, &why)) {
        ReleaseJobFiles(ctx, *job);
        return false;
    }
    ctx.earlyJob = std::move(job);
    return true;
}

namespace {

// Deletes the job files in the open folder `dirFd`, which it closes.
void CleanupTempIn(int dirFd) {
    // On success the stream owns dirFd, and closedir closes it; only on failure is it closed by
    // hand. It stays usable for fstatat and unlinkat until then.
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return;
    }
    // All names are collected first, because deleting entries while readdir is still going through
    // the folder could upset the listing.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
    // The patterns are tried in their order; within one pattern the order does not matter.
    auto pass = [&](auto matches) {
        for (const auto& n : names) {
            if (!matches(n)) continue;
            struct stat st {};
            if (::fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
            ::unlinkat(dirFd, n.c_str(), 0);
        }
    };
    auto ext = [](const std::string& n) {
        // Only the part after the last dot counts: "vurd1.a.tmp" gives "tmp". A name without a dot
        // gives a character that equals none of the extensions tested below.
        std::size_t dot = n.rfind('.');
        return dot == std::string::npos ? std::string("\x01") : n.substr(dot + 1);
    };
    // Case matters, and "vurd" alone qualifies, so the third pass removes a file of just that
    // name.
    auto prefixed = [](const std::string& n) { return n.size() >= 4 && n.compare(0, 4, "vurd") == 0; };
    pass([&](const std::string& n) { return prefixed(n) && ext(n) == "pgp"; });
    pass([&](const std::string& n) { return prefixed(n) && ext(n) == "tmp"; });
    pass([&](const std::string& n) { return prefixed(n) && n.find('.') == std::string::npos; });
    pass([&](const std::string& n) { return prefixed(n) && ext(n) == "asc"; });
    ::closedir(d);
}

}  // namespace

void CleanupTemp(const std::string& tempDir) {
    const std::string dir = tempDir.empty() ? "/" : tempDir;
    // This form opens the folder by its name alone; when that fails, nothing is deleted.
    // CleanupTempIn closes the descriptor.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) CleanupTempIn(fd);
}

void CleanupTemp(const WorkingPaths& paths) {
    std::string ignored;
    const int fd = OpenJobFolder(paths.TempDir, paths.TempDirIdentity, &ignored);
    if (fd >= 0) CleanupTempIn(fd);
}

}  // namespace vurd
