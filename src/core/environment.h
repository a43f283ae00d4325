// The working paths fixed once at start-up from the environment, and the text constants
// shared by the job files.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vurd {

inline const std::string CrLf = "\r\n";
inline const std::string QuoteChar = "\"";
inline constexpr const char* kSoundFileName = "kennel.wav";

// "The file " + name + " does not exist": the one text for a missing input or listing file.
std::string MissingFileMessage(const std::string& name);

// The five configuration lines joined by CrLf, without a final line end.
std::string ConfigText();

struct WorkingPaths {
    std::string PgpDir, TempDir;
    std::string PgpCommand;  // ends in one blank
    std::string BatchFile, PifFile, ConfigFile, SavedConfigFile;
    std::string ClipInFile, ClipOutFile, SecListFile, PubListFile;
    std::string SettingsFile;      // every key but the two ring-file keys
    std::string RingSettingsFile;  // the "vurd.ini" of the ring-file keys, in the user's config directory
    std::string PubRingPath, SecRingPath;
    std::string JobLockFile;  // guards against two jobs in one temporary directory
};

using EnvLookup = std::function<std::string(const std::string&)>;

// Where a file dialog without a folder of its own opens: the current directory, where the user
// started the program; but the home directory when that is the program's data directory (a
// start from the desktop entry of an older install) or "/". The paths are compared as given,
// with one trailing "/" removed; the caller resolves links.
std::string FileDialogStartDir(const std::string& currentDir, const std::string& dataDir,
                               const std::string& homeDir);

// The console's font: the word kConsoleFontSizeWord of a console command becomes the point size
// of a 10 point font on a screen of logicalDpi dots per inch shown at devicePixelRatio (Qt's
// scale), at least 6 and at most 72.
inline constexpr const char* kConsoleFontSizeWord = "{fontsize}";
int ConsoleFontPoints(double logicalDpi, double devicePixelRatio);
void FillConsoleFontSize(std::vector<std::string>& argv, int points);

// Removes at most one trailing "/".
std::string DropOneTrailingSeparator(std::string dir);

// PgpDir: PGPPATH, or $HOME/.pgp when that is unset or empty.
std::string PgpDirFromEnv(const EnvLookup& env);
// TempDir: TEMP, else TMP, else TMPDIR, else /tmp.
std::string TempDirFromEnv(const EnvLookup& env);
// $XDG_CONFIG_HOME/vurd/vurd.ini, else $HOME/.config/vurd/vurd.ini.
std::string RingSettingsFileFromEnv(const EnvLookup& env);

// True when this user has no D-Bus session bus to talk to: DBUS_SESSION_BUS_ADDRESS is unset or
// empty and $XDG_RUNTIME_DIR/bus is no socket of ours. D-Bus then falls back to starting a bus of
// its own ("dbus-launch --autolaunch"), which a program should not do on its own account.
bool SessionBusMissing(const EnvLookup& env);

// Every path built from the two directories; the ring paths take their defaults.
WorkingPaths MakeWorkingPaths(const std::string& pgpDir, const std::string& tempDir,
                              const std::string& ringSettingsFile);

// The ring path from a stored setting: blank-only means the default, anything else is used as stored.
std::string RingPathFromSetting(const std::string& stored, const std::string& defaultPath);

// The job files hold clipboard plaintext and are run as commands, so they never live in a
// directory that other users may write to. When tempDir is writable by group or others, a
// private subdirectory "vurd-<uid>" (mode 0700, owned by us) is made and returned instead.
// Returns "" and sets *error when that subdirectory exists and is not ours, or cannot be made.
std::string PrivateTempDir(const std::string& tempDir, std::string* error);

}  // namespace vurd
