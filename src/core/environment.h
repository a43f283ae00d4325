// The working paths fixed once at start-up from the environment, and the text constants
// shared by the job files.
#pragma once

#include <functional>
#include <optional>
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

// Which folder the job files live in, as it was when it was chosen: the same folder is expected at
// every later use, not just one of the same name.
struct FolderIdentity {
    bool known = false;
    unsigned long long device = 0, inode = 0;
    bool made = false;  // Vurd made it itself: nobody else may have any access to it (mode 0700)
};

struct WorkingPaths {
    std::string PgpDir, TempDir;
    FolderIdentity TempDirIdentity;  // set by the start-up's choice of TempDir
    std::string PgpCommand;          // ends in one blank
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
// The console's font size as the window's toolkit will give it on an X server, known before the
// toolkit has started: Qt on X takes its screens' dots per inch from the server's resource "Xft.dpi"
// (xftDpi, the text after "Xft.dpi:" in the RESOURCE_MANAGER property; 96 without one) and scales
// by nothing else unless its environment says so. Nothing when that is not the whole story: another
// platform than X (QT_QPA_PLATFORM other than "xcb", or a Wayland display or session), or a variable that
// changes Qt's scale or dots per inch (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS, QT_FONT_DPI and
// the like).
// The text of the last "Xft.dpi:" line (the name, a colon and a tab, as Qt matches it) of an X
// server's resources; nothing without one.
std::optional<std::string> XftDpiResource(const std::string& resources);
std::optional<int> ConsoleFontPointsOnX(const EnvLookup& env, const std::optional<std::string>& xftDpi);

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

// ---- The job folder. ----
// The job files hold clipboard plaintext and are run as commands, so they never live in a folder
// whose entries another user can rename: another user could put a folder of his own in the place
// of ours between two uses.

// What the choice looks at in one folder.
struct FolderFacts {
    bool exists = false;  // the name can be looked up
    bool isLink = false;  // the name itself is a symbolic link
    bool isDir = false;   // it is (or leads to) a folder
    unsigned owner = 0;
    unsigned mode = 0;  // permission bits with the sticky bit
    // Every folder above it lets nobody but its owner and root rename the entry that leads here
    // (owned by the user or root, and not writable by others or sticky with the entry ours).
    bool pathSafe = true;
};
FolderFacts FolderFactsOf(const std::string& path);

enum class JobFolderPlace {
    kTempItself,        // TEMP is the user's own and nobody else may write to it
    kTempSubfolder,     // TEMP/vurd-<uid>: TEMP is shared but sticky (or only root may write)
    kRuntimeSubfolder,  // XDG_RUNTIME_DIR/vurd: TEMP is shared without the sticky bit
    kNowhere,           // neither will do; `why` says so
};
struct JobFolderChoice {
    JobFolderPlace place = JobFolderPlace::kNowhere;
    std::string why;
};
// The choice from the facts alone; runtimeDir is XDG_RUNTIME_DIR ("" when unset).
JobFolderChoice ChooseJobFolder(const std::string& tempDir, const FolderFacts& temp,
                                const std::string& runtimeDir, const FolderFacts& runtime, unsigned uid);

struct JobFolder {
    std::string dir;  // "" when there is none; *error then says why
    FolderIdentity identity;
    std::string notice;  // said once when the job files do not go where TEMP points
};
// Chooses the job folder for tempDir (TEMP and so on) and runtimeDir (XDG_RUNTIME_DIR), makes the
// subfolder when one is needed (mode 0700) and notes what it is.
JobFolder PrepareJobFolder(const std::string& tempDir, const std::string& runtimeDir, std::string* error);

// Opens the job folder for a use (O_DIRECTORY, close-on-exec) after checking that it is the folder
// that was chosen (same device and inode, when known), owned by the user and not writable by
// others (made by Vurd: no access for others at all). -1 and *error when it is not; errno is then
// the reason of a failed open, 0 for a folder that is not the one chosen.
int OpenJobFolder(const std::string& dir, const FolderIdentity& identity, std::string* error);

// The private job folder of older versions, kept for the sticky case: TEMP itself when nobody
// else may write to it, else TEMP/vurd-<uid> made (0700) or checked to be ours. "" and *error
// when that subfolder exists and is not ours, or cannot be made.
std::string PrivateTempDir(const std::string& tempDir, std::string* error);

}  // namespace vurd
