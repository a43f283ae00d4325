#include "core/environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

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
    if (!(logicalDpi > 0) || !(devicePixelRatio > 0)) return static_cast<int>(kPoints);
    const double points = kPoints * logicalDpi / kBaseDpi * devicePixelRatio;
    return static_cast<int>(std::lround(std::clamp(points, 6.0, 72.0)));
}

void FillConsoleFontSize(std::vector<std::string>& argv, int points) {
    for (std::string& word : argv)
        if (word == kConsoleFontSizeWord) word = std::to_string(points);
}

std::string FileDialogStartDir(const std::string& currentDir, const std::string& dataDir,
                               const std::string& homeDir) {
    const std::string cwd = currentDir == "/" ? currentDir : DropOneTrailingSeparator(currentDir);
    const bool atData = !dataDir.empty() && cwd == DropOneTrailingSeparator(dataDir);
    if (cwd.empty() || cwd == "/" || atData) return homeDir.empty() ? cwd : homeDir;
    return cwd;
}

std::string DropOneTrailingSeparator(std::string dir) {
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
    if (!env("DBUS_SESSION_BUS_ADDRESS").empty()) return false;
    const std::string runtimeDir = env("XDG_RUNTIME_DIR");
    if (runtimeDir.empty()) return true;
    struct stat st {};
    const std::string bus = runtimeDir + "/bus";
    return ::stat(bus.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid();
}

WorkingPaths MakeWorkingPaths(const std::string& pgpDir, const std::string& tempDir,
                              const std::string& ringSettingsFile) {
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
    if (stored.find_first_not_of(" \t") == std::string::npos) return defaultPath;
    return stored;
}

std::string PrivateTempDir(const std::string& tempDir, std::string* error) {
    struct stat st {};
    std::string base = tempDir.empty() ? "/" : tempDir;
    if (::stat(base.c_str(), &st) != 0) return tempDir;  // a missing directory shows in the job itself
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return tempDir;
    const uid_t uid = ::getuid();
    std::string dir = tempDir + "/vurd-" + std::to_string(uid);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = "Cannot create the private temporary directory " + dir + ": " + std::strerror(errno);
        return "";
    }
    struct stat own {};
    if (::lstat(dir.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) || own.st_uid != uid) {
        if (error)
            *error = "The temporary directory " + dir +
                     " is not a directory of yours. Remove it or point TEMP at a private directory.";
        return "";
    }
    if ((own.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        if (error)
            *error = "Cannot make the temporary directory " + dir + " private: " + std::strerror(errno);
        return "";
    }
    return dir;
}

}  // namespace vurd
