/*
 * Turns environment variables and the state of folders into the program's working paths, the
 * console's font size and a private folder for job files. PgpDirFromEnv and TempDirFromEnv drop a
 * trailing "/", and MakeWorkingPaths joins the results with fixed names, so the root directory is
 * held as "". For the job files, PrepareJobFolder collects facts about the candidate folders, lets
 * ChooseJobFolder decide from those alone, makes or takes a subfolder if one is needed and records
 * its device and inode. OpenJobFolder checks against that record at a later use, so the identity
 * has to be kept together with the path. The functions keep no state between calls.
 */
#include "core/environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vurd {

std::string MissingFileMessage(const std::string& name) {
    return "The file " + name + " does not exist";
}

std::string ConfigText() {
    return "language=en" + CrLf + "verbose=on" + CrLf + "Completes_Needed=1" + CrLf + "Marginals_Needed=2" +
           CrLf + "Cert_Depth=4";
}

int ConsoleFontPoints(double logicalDpi, double devicePixelRatio) {
    constexpr double kPoints = 10.0, kBaseDpi = 96.0;
    // Written as !(x > 0) so that NaN, like zero and negative values, gives the plain 10 points.
    if (!(logicalDpi > 0) || !(devicePixelRatio > 0)) return static_cast<int>(kPoints);
    const double points = kPoints * logicalDpi / kBaseDpi * devicePixelRatio;
    // Clamping comes before rounding, so even an infinite product ends as 72 and fits an int.
    // Halves round up: 120 dpi at ratio 1 gives 12.5 and so 13; 144 dpi gives 15.
    return static_cast<int>(std::lround(std::clamp(points, 6.0, 72.0)));
}

void FillConsoleFontSize(std::vector<std::string>& argv, int points) {
    // A word is replaced only when it equals the placeholder as a whole; one that merely contains
    // it stays as it is.
    for (std::string& word : argv)
        if (word == kConsoleFontSizeWord) word = std::to_string(points);
}

namespace {

// "Xft.dpi" as Qt reads it: a whole number, else a number with a fraction, rounded.
std::optional<double> ParseXftDpi(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an error left from before
    // would spoil the test below.
    errno = 0;
    const long whole = std::strtol(begin, &end, 10);
    if (end != begin && *end == '\0' && errno == 0) return static_cast<double>(whole);
    // "96.5" gets here because strtol stops at the point, and it ends as 97. Empty text, trailing
    // characters, infinity and NaN give nothing.
    const double fraction = std::strtod(begin, &end);
    if (end == begin || *end != '\0' || !std::isfinite(fraction)) return std::nullopt;
    return static_cast<double>(std::lround(fraction));
}

}  // namespace

std::optional<std::string> XftDpiResource(const std::string& resources) {
    constexpr std::string_view kName = "Xft.dpi:\t";
    std::optional<std::string> value;
    for (std::size_t at = 0; at < resources.size();) {
        std::size_t end = resources.find('\n', at);
        if (end == std::string::npos) end = resources.size();
        const std::string_view line(resources.data() + at, end - at);
        // A later match overwrites an earlier one, so the last line wins. A name with nothing
        // after the tab gives an empty string, which ConsoleFontPointsOnX refuses; a missing line
        // gives no value, which it takes as 96 dpi.
        if (line.substr(0, kName.size()) == kName) value = std::string(line.substr(kName.size()));
        // Steps over the line end. For a last line without one this is size + 1, which ends the
        // loop.
        at = end + 1;
    }
    return value;
}

std::optional<int> ConsoleFontPointsOnX(const EnvLookup& env, const std::optional<std::string>& xftDpi) {
    const std::string platform = env("QT_QPA_PLATFORM");
    if (!(platform.empty() || platform == "xcb") || env("DISPLAY").empty()) return std::nullopt;
    // Signs of Wayland count only while the platform is left open; an explicit "xcb" has already
    // settled it.
    if (platform.empty() && (!env("WAYLAND_DISPLAY").empty() || env("XDG_SESSION_TYPE") == "wayland"))
        return std::nullopt;
    // The values are not interpreted: a variable set to anything, even "1", makes the size
    // unpredictable here and gives nothing.
    for (const char* scale :
         {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
          "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_DPI_ADJUSTMENT_POLICY", "QT_USE_PHYSICAL_DPI", "QT_FONT_DPI",
          "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_DEVICE_PIXEL_RATIO"})
        if (!env(scale).empty()) return std::nullopt;
    double dpi = 96;
    if (xftDpi) {
        const std::optional<double> given = ParseXftDpi(*xftDpi);
        if (!given) return std::nullopt;
        // Zero or a negative number keeps the 96 dpi default, while text that is no number has
        // already returned nothing.
        if (*given > 0) dpi = *given;
    }
    return ConsoleFontPoints(dpi, 1.0);
}

std::string FileDialogStartDir(const std::string& currentDir, const std::string& dataDir,
                               const std::string& homeDir) {
    // "/" is kept whole, since dropping its separator would leave "", which the test below treats
    // as an unknown directory.
    const std::string cwd = currentDir == "/" ? currentDir : DropOneTrailingSeparator(currentDir);
    const bool atData = !dataDir.empty() && cwd == DropOneTrailingSeparator(dataDir);
    // Without a home directory the current one is returned after all, even if it is "/", the data
    // directory or empty.
    if (cwd.empty() || cwd == "/" || atData) return homeDir.empty() ? cwd : homeDir;
    return cwd;
}

std::string DropOneTrailingSeparator(std::string dir) {
    // "/" becomes "". Joining still works, as "" + "/vurd1.tmp" is a file in the root directory,
    // but code that opens or shows the directory itself must put "/" back.
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string PgpDirFromEnv(const EnvLookup& env) {
    std::string p = env("PGPPATH");
    if (p.empty()) p = env("HOME") + "/.pgp";
    return DropOneTrailingSeparator(p);
}

std::string TempDirFromEnv(const EnvLookup& env) {
    std::string t = env("TEMP");
    if (t.empty()) t = env("TMP");
    if (t.empty()) t = env("TMPDIR");
    if (t.empty()) t = "/tmp";
    return DropOneTrailingSeparator(t);
}

std::string RingSettingsFileFromEnv(const EnvLookup& env) {
    std::string base = env("XDG_CONFIG_HOME");
    if (base.empty()) base = env("HOME") + "/.config";
    return DropOneTrailingSeparator(base) + "/vurd/vurd.ini";
}

bool SessionBusMissing(const EnvLookup& env) {
    // A given address is believed without trying it; the socket is looked at only when there is
    // none.
    if (!env("DBUS_SESSION_BUS_ADDRESS").empty()) return false;
    const std::string runtimeDir = env("XDG_RUNTIME_DIR");
    if (runtimeDir.empty()) return true;
    struct stat st {};
    const std::string bus = runtimeDir + "/bus";
    return ::stat(bus.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid();
}

WorkingPaths MakeWorkingPaths(const std::string& pgpDir, const std::string& tempDir,
                              const std::string& ringSettingsFile) {
    // Plain joining, so both directories must come without a trailing "/". TempDirIdentity stays
    // unknown here and has to be filled in from the chosen job folder.
    WorkingPaths p;
    p.PgpDir = pgpDir;
    p.TempDir = tempDir;
    p.PgpCommand = pgpDir + "/pgp ";
    p.BatchFile = tempDir + "/vurdtemp.bat";
    p.PifFile = tempDir + "/vurdbat.pif";
    p.ConfigFile = pgpDir + "/config.txt";
    p.SavedConfigFile = pgpDir + "/config.vrd";
    p.ClipInFile = tempDir + "/vurd1.tmp";
    p.ClipOutFile = tempDir + "/vurd2.tmp";
    p.SecListFile = tempDir + "/vurds.tmp";
    p.PubListFile = tempDir + "/vurdp.tmp";
    p.SettingsFile = pgpDir + "/vurd.ini";
    p.RingSettingsFile = ringSettingsFile;
    p.PubRingPath = pgpDir + "/pubring.pgp";
    p.SecRingPath = pgpDir + "/secring.pgp";
    p.JobLockFile = tempDir + "/vurdjob.lock";
    return p;
}

std::string RingPathFromSetting(const std::string& stored, const std::string& defaultPath) {
    // An empty string also has no character other than a blank or tab, so it gives the default
    // too. Otherwise surrounding blanks are kept.
    if (stored.find_first_not_of(" \t") == std::string::npos) return defaultPath;
    return stored;
}

namespace {

bool OthersMayWrite(unsigned mode) {
    return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string ModeText(unsigned mode) {
    // The mask leaves at most four octal digits, so the text and its end mark fit: 01777 gives
    // "1777", 0700 gives "0700".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// Walks the real path from "/" down: each folder on the way must be owned by the user or root,
// and when others may write to it, be sticky and hold an entry of the user or root.
bool PathAboveIsSafe(const std::string& path, unsigned uid) {
    // Resolves links first, so that the folders checked are the ones really passed through. The
    // buffer comes from malloc and must be freed.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    const std::string real = resolved;
    std::free(resolved);
    std::string dir = "/";
    // For "/tmp/x" the first pass checks "/" holding "/tmp", the second "/tmp" holding "/tmp/x".
    // The last part is examined only as an entry, so its own mode is left to the callers; for "/"
    // the loop does not run.
    for (std::size_t from = 1; from < real.size();) {
        std::size_t end = real.find('/', from);
        if (end == std::string::npos) end = real.size();
        const std::string entry = real.substr(0, end);
        struct stat d {
        }, e{};
        if (::stat(dir.c_str(), &d) != 0 || ::lstat(entry.c_str(), &e) != 0) return false;
        if (d.st_uid != uid && d.st_uid != 0) return false;
        const bool entryOurs = e.st_uid == uid || e.st_uid == 0;
        // The sticky bit lets only the owner of an entry, the owner of the folder or root rename
        // it, so the entry's owner matters too. A root-owned folder of mode 1777 passes with an
        // entry of ours; mode 0777 fails.
        if (OthersMayWrite(d.st_mode) && (!(d.st_mode & S_ISVTX) || !entryOurs)) return false;
        dir = entry;
        from = end + 1;
    }
    return true;
}

// Why other users can change the temporary folder; "" when they cannot.
std::string SharedReason(const FolderFacts& f, unsigned uid) {
    if (f.owner != uid && f.owner != 0) return "it belongs to another user";
    if (OthersMayWrite(f.mode) && !(f.mode & S_ISVTX))
        return "other users may write to it (mode " + ModeText(f.mode) + ") and it has no sticky bit";
    if (!f.pathSafe) return "a directory above it lets other users rename its entries";
    return "";
}

// Why a runtime folder is not private to the user; "" when it is.
std::string RuntimeFault(const std::string& dir, const FolderFacts& f, unsigned uid) {
    // Needs a non-empty dir, which ChooseJobFolder ensures by returning earlier for "". The
    // existence and type tests come before owner and mode, which are filled in only for a name
    // that could be followed.
    if (dir.front() != '/') return "it is not an absolute path";
    if (!f.exists) return "it does not exist";
    if (f.isLink) return "it is a symbolic link";
    if (!f.isDir) return "it is not a directory";
    if (f.owner != uid) return "it belongs to another user";
    // Stricter than for TEMP: read access for others is refused as well, and a folder owned by
    // root does not count as the user's.
    if ((f.mode & 077) != 0) return "other users may reach it (mode " + ModeText(f.mode) + ")";
    if (!f.pathSafe) return "a directory above it lets other users rename its entries";
    return "";
}

FolderIdentity IdentityOf(const struct stat& st, bool made) {
    return {true, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
            made};
}

// Makes (mode 0700) or takes the private subfolder `dir`, which must be a directory of ours.
bool TakePrivateSubfolder(const std::string& dir, FolderIdentity* identity, std::string* error) {
    const uid_t uid = ::getuid();
    // An existing name is accepted for now; it may be our folder from an earlier run or something
    // else, which the checks on the opened descriptor decide.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = "Cannot create the private temporary directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    const std::string notOurs =
        "The temporary directory " + dir +
        " is not a directory of yours. Remove it or point TEMP at a private directory.";
    // O_NOFOLLOW refuses a symbolic link in the last part of the path. Working on the descriptor
    // from here on means that owner test and mode change hit the same folder, even if the name is
    // changed meanwhile.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = (errno == ELOOP || errno == ENOTDIR)
                         ? notOurs
                         : "Cannot open the private temporary directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
    if (!ok && error) *error = notOurs;
    // A folder of ours with wider access, say 0755, is narrowed to 0700 rather than refused.
    if (ok && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        if (error)
            *error = "Cannot make the temporary directory " + dir + " private: " + std::strerror(errno);
        ok = false;
    }
    ::close(fd);
    // Marked as made even if it existed before, because it is now 0700 and OpenJobFolder is to
    // hold it to that. The facts in st predate fchmod, but only device and inode are taken from
    // them.
    if (ok) *identity = IdentityOf(st, true);
    return ok;
}

}  // namespace

FolderFacts FolderFactsOf(const std::string& path) {
    FolderFacts f;
    struct stat link {
    }, st{};
    // lstat sees the name itself, the later stat what it leads to. A dangling link therefore
    // exists without being a folder. On both early returns pathSafe keeps its default of true, so
    // exists and isDir must be tested before it.
    if (::lstat(path.c_str(), &link) != 0) return f;
    f.exists = true;
    f.isLink = S_ISLNK(link.st_mode);
    if (::stat(path.c_str(), &st) != 0) return f;
    f.isDir = S_ISDIR(st.st_mode);
    f.owner = st.st_uid;
    f.mode = st.st_mode & 07777;
    f.pathSafe = PathAboveIsSafe(path, ::getuid());
    return f;
}

JobFolderChoice ChooseJobFolder(const std::string& tempDir, const FolderFacts& temp,
                                const std::string& runtimeDir, const FolderFacts& runtime, unsigned uid) {
    const std::string shown = tempDir.empty() ? "/" : tempDir;
    if (!temp.exists || !temp.isDir)
        return {JobFolderPlace::kNowhere, "The temporary directory " + shown +
                                              (temp.exists ? " is not a directory" : " does not exist") +
                                              ". Point TEMP at a directory of yours."};
    const bool sticky = (temp.mode & S_ISVTX) != 0;
    const bool safeOwner = temp.owner == uid || temp.owner == 0;
    // The order matters: a folder meeting this test would also meet the next one and needlessly
    // get a subfolder.
    if (temp.pathSafe && temp.owner == uid && !OthersMayWrite(temp.mode))
        return {JobFolderPlace::kTempItself, ""};
    // Typical case: /tmp, owned by root with mode 1777. A sticky folder of the user's own that
    // others may write to also comes here.
    if (temp.pathSafe && safeOwner && (sticky || !OthersMayWrite(temp.mode)))
        return {JobFolderPlace::kTempSubfolder, ""};
    // Reached only when the test above failed, by its path, its owner or its mode. SharedReason
    // tests the same three things, so it has a reason to give.
    const std::string shared = "Other users can rename the entries of the temporary directory " + shown +
                               ": " + SharedReason(temp, uid) + ".";
    const std::string advice = " Point TEMP at a directory of your own (mode 0700).";
    if (runtimeDir.empty())
        return {JobFolderPlace::kNowhere,
                shared + " XDG_RUNTIME_DIR is not set, so there is no private directory for the job files." +
                    advice};
    const std::string fault = RuntimeFault(runtimeDir, runtime, uid);
    if (!fault.empty())
        return {JobFolderPlace::kNowhere, shared + " XDG_RUNTIME_DIR (" + runtimeDir +
                                              ") is no private directory of yours: " + fault + "." + advice};
    return {JobFolderPlace::kRuntimeSubfolder, ""};
}

JobFolder PrepareJobFolder(const std::string& tempDir, const std::string& runtimeDir, std::string* error) {
    JobFolder folder;
    const unsigned uid = ::getuid();
    const FolderFacts temp = FolderFactsOf(tempDir.empty() ? "/" : tempDir);
    // The empty facts for an unset directory are never read, as ChooseJobFolder returns on the
    // empty name first.
    const FolderFacts runtime = runtimeDir.empty() ? FolderFacts{} : FolderFactsOf(runtimeDir);
    const JobFolderChoice choice = ChooseJobFolder(tempDir, temp, runtimeDir, runtime, uid);
    switch (choice.place) {
        case JobFolderPlace::kNowhere:
            if (error) *error = choice.why;
            return folder;
        case JobFolderPlace::kTempItself: {
            struct stat st {};
            // Looked up again because FolderFacts carries no device or inode. Marking the folder
            // as not made lets OpenJobFolder tolerate read access by others, such as mode 0755.
            if (::stat(tempDir.empty() ? "/" : tempDir.c_str(), &st) != 0) {
                if (error)
                    *error = "Cannot use the temporary directory " + tempDir + ": " + std::strerror(errno);
                return folder;
            }
            folder.dir = tempDir;
            folder.identity = IdentityOf(st, false);
            return folder;
        }
        case JobFolderPlace::kTempSubfolder: {
            // The user id keeps the names of several users apart in one shared folder.
            const std::string dir = tempDir + "/vurd-" + std::to_string(uid);
            // dir is set only on success, so a failure leaves it empty with the reason in *error.
            if (TakePrivateSubfolder(dir, &folder.identity, error)) folder.dir = dir;
            return folder;
        }
        case JobFolderPlace::kRuntimeSubfolder: {
            // No user id is needed in the name, since the choice has established that the runtime
            // directory is the user's alone.
            const std::string dir = DropOneTrailingSeparator(runtimeDir) + "/vurd";
            if (!TakePrivateSubfolder(dir, &folder.identity, error)) return folder;
            folder.dir = dir;
            folder.notice = "Other users can rename the entries of the temporary directory " +
                            (tempDir.empty() ? std::string("/") : tempDir) + ": " + SharedReason(temp, uid) +
                            ". Vurd keeps its job files in " + dir + " instead.";
            return folder;
        }
    }
    return folder;
}

int OpenJobFolder(const std::string& dir, const FolderIdentity& identity, std::string* error) {
    const std::string shown = dir.empty() ? "/" : dir;
    // Opened first and checked afterwards through the descriptor, so the folder returned is the
    // one tested. Links are followed, as TEMP itself may be one. On success the caller owns the
    // descriptor and must close it.
    const int fd = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // Saved because building the message may change errno, which the caller is to read.
        const int saved = errno;
        if (error) *error = std::strerror(saved);
        errno = saved;
        return -1;
    }
    struct stat st {};
    // The first failed check gives the message. With mode 0755 a folder marked as made is refused,
    // since all bits for others count; another passes, since only their write bits do.
    std::string fault;
    if (::fstat(fd, &st) != 0)
        fault = std::strerror(errno);
    else if (identity.known && (static_cast<unsigned long long>(st.st_dev) != identity.device ||
                                static_cast<unsigned long long>(st.st_ino) != identity.inode))
        fault = "the temporary directory " + shown + " has been replaced by another one since Vurd chose it";
    else if (st.st_uid != ::getuid())
        fault = "the temporary directory " + shown + " belongs to another user";
    else if ((st.st_mode & (identity.made ? 077 : (S_IWGRP | S_IWOTH))) != 0)
        fault =
            "other users may reach the temporary directory " + shown + " (mode " + ModeText(st.st_mode) + ")";
    if (fault.empty()) return fd;
    ::close(fd);
    if (error) *error = fault;
    // Set after close, which may itself change errno; 0 tells the caller that the open worked but
    // the folder was refused.
    errno = 0;
    return -1;
}

std::string PrivateTempDir(const std::string& tempDir, std::string* error) {
    // With no runtime directory to fall back on, a shared TEMP without the sticky bit ends in an
    // error. The identity is dropped, so OpenJobFolder cannot recognise a replaced folder from
    // this result alone.
    return PrepareJobFolder(tempDir, "", error).dir;
}

}  // namespace vurd
