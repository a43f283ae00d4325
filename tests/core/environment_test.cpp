/*
 * Pins down how settings, working paths, console font sizes, the job folder and the presence of a
 * session bus are worked out from environment variables and from facts about folders. Pure
 * decisions run through tables of cases: a lookup built from a map stands in for the process
 * environment, and made-up folder facts stand in for the disk. Where the file system itself
 * matters, the tests create folders, links and a socket under temporary directories and change
 * their modes between calls. Those tests depend on the order of their steps, because a later check
 * uses the folder an earlier one prepared.
 */
#include "core/environment.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <optional>

#include <functional>
#include <map>
#include <vector>

#include "support/temp_dir.h"

namespace vurd {
namespace {

// The returned function holds its own copy of the map, so it stays valid after the temporary map
// in a call has gone. A name that is not in the map gives an empty string, so unset and
// set-to-empty look alike to the code that asks.
EnvLookup Env(std::map<std::string, std::string> vars) {
    return [vars](const std::string& n) {
        auto it = vars.find(n);
        return it == vars.end() ? std::string() : it->second;
    };
}

TEST(Environment, DirectoriesFromTheEnvironment) {
    // Exactly one trailing slash is taken off, as the next two lines show: "/pgp//" keeps one, and
    // "/" becomes the empty string.
    EXPECT_EQ(PgpDirFromEnv(Env({{"PGPPATH", "/pgp/"}})), "/pgp");
    EXPECT_EQ(PgpDirFromEnv(Env({{"PGPPATH", "/pgp//"}})), "/pgp/");
    EXPECT_EQ(PgpDirFromEnv(Env({{"PGPPATH", "/"}})), "");
    EXPECT_EQ(PgpDirFromEnv(Env({{"HOME", "/home/u"}})), "/home/u/.pgp");
    // An empty PGPPATH counts as unset, so HOME decides.
    EXPECT_EQ(PgpDirFromEnv(Env({{"PGPPATH", ""}, {"HOME", "/h"}})), "/h/.pgp");
    // TEMP is preferred to TMP when both are set; with no variable at all the answer is /tmp.
    EXPECT_EQ(TempDirFromEnv(Env({{"TEMP", "/t/"}, {"TMP", "/other"}})), "/t");
    EXPECT_EQ(TempDirFromEnv(Env({{"TMP", "/d/tmp"}})), "/d/tmp");
    EXPECT_EQ(TempDirFromEnv(Env({{"TMPDIR", "/x/"}})), "/x");
    EXPECT_EQ(TempDirFromEnv(Env({})), "/tmp");
    EXPECT_EQ(RingSettingsFileFromEnv(Env({{"HOME", "/h"}})), "/h/.config/vurd/vurd.ini");
    // XDG_CONFIG_HOME replaces the whole of $HOME/.config, not just $HOME.
    EXPECT_EQ(RingSettingsFileFromEnv(Env({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})), "/c/vurd/vurd.ini");
}

// The current directory is kept unless it is the root or the program's data folder itself, with or
// without a trailing slash; then the home directory is used. A folder below the data folder is
// kept, since somebody must have gone there, and an empty data folder matches nothing.
TEST(Environment, FileDialogStartDir) {
    struct Case {
        const char *cwd, *data, *home, *expected;
    } cases[] = {
        {"/home/u/letters", "/usr/share/vurd", "/home/u", "/home/u/letters"},
        {"/home/u/letters/", "/usr/share/vurd", "/home/u", "/home/u/letters"},
        {"/usr/share/vurd", "/usr/share/vurd", "/home/u", "/home/u"},
        {"/usr/share/vurd/", "/usr/share/vurd", "/home/u", "/home/u"},
        {"/usr/share/vurd/help", "/usr/share/vurd", "/home/u", "/usr/share/vurd/help"},
        {"/", "/usr/share/vurd", "/home/u", "/home/u"},
        {"/", "", "", "/"},  // no home to go to
        {"/work", "", "/home/u", "/work"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileDialogStartDir(c.cwd, c.data, c.home), c.expected) << c.cwd;
}

// The expected sizes follow 10 * dpi / 96 * ratio, rounded and held between 6 and 72. So 72 dpi
// gives 7.5 and thus 8, a ratio of 1.25 gives 12.5 and thus 13, 9600 dpi gives 1000 and is cut to
// 72, and 10 dpi at 0.5 gives about 0.5 and is raised to 6. A dpi of 0 counts as 96 and a ratio of
// 0 as 1.
TEST(Environment, ConsoleFontFollowsResolutionAndScale) {
    struct Case {
        double dpi, ratio;
        int points;
    } cases[] = {{96, 1, 10},    {96, 2, 20}, {144, 1, 15}, {144, 2, 30},  {72, 1, 8},
                 {96, 1.25, 13}, {0, 1, 10},  {96, 0, 10},  {9600, 1, 72}, {10, 0.5, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(ConsoleFontPoints(c.dpi, c.ratio), c.points) << c.dpi << " " << c.ratio;
    // The placeholder is replaced wherever it is a whole argument, here twice; "{fontsize}x" only
    // contains it and must stay as it is.
    std::vector<std::string> argv = {"xterm", "-fs", "{fontsize}", "-T", "{fontsize}x", "{fontsize}"};
    FillConsoleFontSize(argv, 15);
    EXPECT_EQ(argv, (std::vector<std::string>{"xterm", "-fs", "15", "-T", "{fontsize}x", "15"}));
}

// The console's font size before Qt has started: from the X server's "Xft.dpi" resource, and
// only where Qt on X would take nothing else into account.
TEST(Environment, ConsoleFontPointsOnX) {
    using Env = std::map<std::string, std::string>;
    // An xftDpi of nullopt means the X server has no such resource, which still gives the default
    // of 10 points. An expected nullopt means no size can be told yet: there is no DISPLAY, the
    // session is Wayland without xcb being asked for, the resource is not a number, or a Qt
    // scaling variable is set. Such a variable rules the answer out even when its value is "0".
    struct Case {
        Env env;
        std::optional<std::string> xftDpi;
        std::optional<int> points;
    } cases[] = {
        {{{"DISPLAY", ":0"}}, std::nullopt, 10},
        {{{"DISPLAY", ":0"}}, "96", 10},
        {{{"DISPLAY", ":0"}}, "144", 15},
        {{{"DISPLAY", ":0"}}, "192", 20},
        {{{"DISPLAY", ":0"}}, "120.4", 13},  // a fraction is rounded, as Qt does
        {{{"DISPLAY", ":0"}}, "0", 10},      // none given: Qt's 96
        {{{"DISPLAY", ":0"}}, "lots", std::nullopt},
        {{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "xcb"}}, "144", 15},
        {{{"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}, std::nullopt, std::nullopt},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt, std::nullopt},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"QT_QPA_PLATFORM", "xcb"}}, std::nullopt, 10},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt, std::nullopt},
        {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}}, std::nullopt, std::nullopt},
        {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, "144", 15},
        {{}, std::nullopt, std::nullopt},
        {{{"DISPLAY", ":0"}, {"QT_SCALE_FACTOR", "2"}}, std::nullopt, std::nullopt},
        {{{"DISPLAY", ":0"}, {"QT_SCREEN_SCALE_FACTORS", "1.5"}}, std::nullopt, std::nullopt},
        {{{"DISPLAY", ":0"}, {"QT_FONT_DPI", "144"}}, std::nullopt, std::nullopt},
        {{{"DISPLAY", ":0"}, {"QT_ENABLE_HIGHDPI_SCALING", "0"}}, std::nullopt, std::nullopt},
        {{{"DISPLAY", ":0"}, {"QT_USE_PHYSICAL_DPI", "1"}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Written out here because the alias Env in this test hides the helper function of the
        // same name. It refers to the current case, so it must not be kept beyond this turn of the
        // loop.
        const EnvLookup env = [&c](const std::string& n) {
            auto it = c.env.find(n);
            return it == c.env.end() ? std::string() : it->second;
        };
        EXPECT_EQ(ConsoleFontPointsOnX(env, c.xftDpi), c.points) << c.xftDpi.value_or("(none)");
    }
    // The name has to begin its line exactly: other Xft entries are passed over, and forms with a
    // wildcard or a program name in front do not count.
    struct Resources {
        std::string text;
        std::optional<std::string> dpi;
    } resources[] = {
        {"", std::nullopt},
        {"Xft.dpi:\t144\n", "144"},
        {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hintstyle:\thintslight", "120"},
        {"Xft.dpi:\t96\nXft.dpi:\t192\n", "192"},  // the last one holds
        {"Xft.dpi: 144\n", std::nullopt},          // Qt wants the tab that xrdb writes
        {"*Xft.dpi:\t144\nXterm*Xft.dpi:\t144\n", std::nullopt},
    };
    for (const Resources& r : resources) EXPECT_EQ(XftDpiResource(r.text), r.dpi) << r.text;
}

TEST(Environment, WorkingPaths) {
    WorkingPaths p = MakeWorkingPaths("/pgp", "/t", "/c/vurd.ini");
    // The command ends with a space, so arguments can be appended directly.
    EXPECT_EQ(p.PgpCommand, "/pgp/pgp ");
    EXPECT_EQ(p.ConfigFile, "/pgp/config.txt");
    EXPECT_EQ(p.SavedConfigFile, "/pgp/config.vrd");
    // This path comes from the PGP directory, not from the third argument, although both end in
    // vurd.ini.
    EXPECT_EQ(p.SettingsFile, "/pgp/vurd.ini");
    EXPECT_EQ(p.BatchFile, "/t/vurdtemp.bat");
    EXPECT_EQ(p.PifFile, "/t/vurdbat.pif");
    EXPECT_EQ(p.ClipInFile, "/t/vurd1.tmp");
    EXPECT_EQ(p.ClipOutFile, "/t/vurd2.tmp");
    EXPECT_EQ(p.SecListFile, "/t/vurds.tmp");
    EXPECT_EQ(p.PubListFile, "/t/vurdp.tmp");
    EXPECT_EQ(p.PubRingPath, "/pgp/pubring.pgp");
    EXPECT_EQ(p.SecRingPath, "/pgp/secring.pgp");
    // Lines are separated by CR LF and the last one has no line end; the comparison is exact, so
    // adding one would fail here.
    EXPECT_EQ(ConfigText(),
              "language=en\r\nverbose=on\r\nCompletes_Needed=1\r\nMarginals_Needed=2\r\nCert_Depth=4");
}

// A setting of nothing but spaces counts as unset and gives the default. Any other value is taken
// unchanged, including a leading space, which may belong to the file name.
TEST(Environment, RingPathFromSetting) {
    EXPECT_EQ(RingPathFromSetting("   ", "/d/pubring.pgp"), "/d/pubring.pgp");
    EXPECT_EQ(RingPathFromSetting("", "/d/pubring.pgp"), "/d/pubring.pgp");
    EXPECT_EQ(RingPathFromSetting(" /x/ring.pgp", "/d"), " /x/ring.pgp");
}

TEST(Environment, PrivateTemporaryDirectory) {
    testing::TempDir dir;
    std::string err;
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(PrivateTempDir(dir.path(), &err), dir.path());  // already private

    ::chmod(dir.path().c_str(), 01777);
    // With the directory open to all, the answer moves to a subfolder named after the user id,
    // which the call creates.
    std::string priv = PrivateTempDir(dir.path(), &err);
    EXPECT_EQ(priv, dir.path() + "/vurd-" + std::to_string(::getuid()));
    struct stat st {};
    ASSERT_EQ(::stat(priv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The second call finds the subfolder already there and must accept it rather than fail
    // because it exists.
    EXPECT_EQ(PrivateTempDir(dir.path(), &err), priv);  // reused

    ::rmdir(priv.c_str());
    ::symlink("/", priv.c_str());  // a planted link is refused
    // The real subfolder was removed first, since a link cannot be made over an existing name.
    // Refusal is an empty result, with the offending path named in the error.
    EXPECT_EQ(PrivateTempDir(dir.path(), &err), "");
    EXPECT_NE(err.find(priv), std::string::npos);
    ::unlink(priv.c_str());
    ::chmod(dir.path().c_str(), 0700);
}

// Where the job files go, from what is known of TEMP and XDG_RUNTIME_DIR: a shared folder keeps the
// private vurd-<uid> in it only when it is sticky and nobody but root or the user owns it.
TEST(JobFolderChoice, FromTheFacts) {
    // Made-up user ids: the choice works on the facts it is given, so folders of root or of
    // another user can be tried without special rights.
    constexpr unsigned me = 1000, other = 1001;
    // Builds the facts of an existing directory. Passing false for pathSafe describes a folder
    // that is fine in itself but has a directory above it that others can change.
    const auto folder = [](unsigned owner, unsigned mode, bool pathSafe = true) {
        FolderFacts f;
        f.exists = f.isDir = true;
        f.owner = owner;
        f.mode = mode;
        f.pathSafe = pathSafe;
        return f;
    };
    const FolderFacts missing{};
    FolderFacts notADir = folder(me, 0700);
    notADir.isDir = false;
    // Everything but the link flag is as it should be, so a refusal can only come from that flag.
    FolderFacts runtimeLink = folder(me, 0700);
    runtimeLink.isLink = true;
    const FolderFacts runtime = folder(me, 0700);
    using P = JobFolderPlace;
    struct Case {
        const char* name;
        FolderFacts temp;
        std::string runtimeDir;
        FolderFacts runtime;
        P place;
        const char* why;  // part of the refusal
    };
    // TEMP itself is used when the user owns it, others cannot write to it, it is not sticky and
    // the path above is sound: 0755 passes, 0770 does not. Next comes the subfolder in TEMP, then
    // one in the runtime folder. The runtime folder is held to a stricter rule, as 0755 is refused
    // there. A TEMP that is missing or no directory is refused outright, even with a good runtime
    // folder at hand.
    const std::vector<Case> cases = {
        {"own private folder", folder(me, 0700), "", missing, P::kTempItself, ""},
        {"own folder others may read", folder(me, 0755), "", missing, P::kTempItself, ""},
        {"own folder under a shared one", folder(me, 0700, false), "/run/user/1000", runtime,
         P::kRuntimeSubfolder, ""},
        {"/tmp: root's, sticky", folder(0, 01777), "", missing, P::kTempSubfolder, ""},
        {"own sticky folder", folder(me, 01777), "", missing, P::kTempSubfolder, ""},
        {"root's, nobody else writes", folder(0, 0755), "", missing, P::kTempSubfolder, ""},
        {"sticky, but another user's", folder(other, 01777), "/run/user/1000", runtime, P::kRuntimeSubfolder,
         ""},
        {"another user's private folder", folder(other, 0700), "", missing, P::kNowhere,
         "it belongs to another user"},
        {"open, not sticky", folder(0, 0777), "/run/user/1000", runtime, P::kRuntimeSubfolder, ""},
        {"group folder 2775", folder(0, 02775), "/run/user/1000", runtime, P::kRuntimeSubfolder, ""},
        {"own folder the group may write", folder(me, 0770), "/run/user/1000", runtime, P::kRuntimeSubfolder,
         ""},
        {"open, no XDG_RUNTIME_DIR", folder(0, 0777), "", missing, P::kNowhere, "XDG_RUNTIME_DIR is not set"},
        {"group folder, no XDG_RUNTIME_DIR", folder(0, 02775), "", missing, P::kNowhere,
         "(mode 2775) and it has no sticky bit"},
        {"runtime folder missing", folder(0, 0777), "/run/user/1000", missing, P::kNowhere,
         "it does not exist"},
        {"runtime folder a link", folder(0, 0777), "/run/user/1000", runtimeLink, P::kNowhere,
         "it is a symbolic link"},
        {"runtime folder another user's", folder(0, 0777), "/run/user/1000", folder(other, 0700), P::kNowhere,
         "it belongs to another user"},
        {"runtime folder others may read", folder(0, 0777), "/run/user/1000", folder(me, 0755), P::kNowhere,
         "other users may reach it (mode 0755)"},
        {"runtime folder under a shared one", folder(0, 0777), "/run/user/1000", folder(me, 0700, false),
         P::kNowhere, "a directory above it"},
        {"runtime folder relative", folder(0, 0777), "run", runtime, P::kNowhere, "not an absolute path"},
        {"TEMP missing", missing, "/run/user/1000", runtime, P::kNowhere, "/t does not exist"},
        {"TEMP not a folder", notADir, "/run/user/1000", runtime, P::kNowhere, "/t is not a directory"},
    };
    for (const Case& c : cases) {
        const JobFolderChoice choice = ChooseJobFolder("/t", c.temp, c.runtimeDir, c.runtime, me);
        EXPECT_EQ(choice.place, c.place) << c.name;
        // A reason is given only with a refusal; for a usable place it must be empty.
        if (c.place == P::kNowhere)
            EXPECT_NE(choice.why.find(c.why), std::string::npos) << c.name << ": " << choice.why;
        else
            EXPECT_EQ(choice.why, "") << c.name;
    }
}

// The choice made on real folders: the subfolder is made private, the move to the runtime folder is
// said, and the folder found at a later use must be the one chosen.
TEST(JobFolderChoice, PreparedAndCheckedAtEveryUse) {
    testing::TempDir shared, runtime;
    ::chmod(runtime.path().c_str(), 0700);
    std::string error;

    ::chmod(shared.path().c_str(), 0777);
    // Mode 0777 has no sticky bit, so anyone could rename or remove a subfolder made there; the
    // job folder therefore goes to the runtime folder.
    JobFolder open = PrepareJobFolder(shared.path(), runtime.path(), &error);
    ASSERT_EQ(open.dir, runtime.path() + "/vurd") << error;
    // The identity recorded here is what the later OpenJobFolder calls compare with the folder
    // they find.
    EXPECT_TRUE(open.identity.known && open.identity.made);
    struct stat st {};
    ASSERT_EQ(::stat(open.dir.c_str(), &st), 0);
    // The mask 07777 also covers the sticky and set-id bits, so none of these may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_NE(open.notice.find("mode 0777"), std::string::npos) << open.notice;
    EXPECT_NE(open.notice.find("Vurd keeps its job files in " + open.dir + " instead."), std::string::npos);
    // The refused shared folder must not be left with a subfolder in it.
    EXPECT_FALSE(testing::Exists(shared.file("vurd-" + std::to_string(::getuid()))));
    EXPECT_EQ(PrepareJobFolder(shared.path(), "", &error).dir, "");
    EXPECT_NE(error.find("XDG_RUNTIME_DIR is not set"), std::string::npos);

    // A private folder of one's own inside the open one: the open one lets others rename it away.
    const std::string inner = shared.file("mine");
    ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
    // The inner folder is the user's own with mode 0700; it fails only because its parent is
    // writable by all without a sticky bit.
    EXPECT_FALSE(FolderFactsOf(inner).pathSafe);
    EXPECT_EQ(PrepareJobFolder(inner, runtime.path(), &error).dir, runtime.path() + "/vurd") << error;
    ::rmdir(inner.c_str());

    ::chmod(shared.path().c_str(), 01777);
    // The same shared folder becomes acceptable once the sticky bit is set, and since nothing was
    // moved elsewhere there is no notice to show.
    const JobFolder sticky = PrepareJobFolder(shared.path(), runtime.path(), &error);
    EXPECT_EQ(sticky.dir, shared.file("vurd-" + std::to_string(::getuid())));
    EXPECT_EQ(sticky.notice, "");

    // Every use: the folder chosen, the user's, private; then each way it can stop being that.
    int fd = OpenJobFolder(open.dir, open.identity, &error);
    // Success gives an open descriptor that the caller has to close; failure gives -1 and fills in
    // the error.
    EXPECT_GE(fd, 0) << error;
    ::close(fd);
    // Each change is made to the one job folder all rows share, so undo has to put back exactly
    // what make altered or the following rows would test the wrong state.
    struct Change {
        const char* name;
        std::function<void()> make, undo;
        std::string why;  // "" when it is still the folder chosen
    };
    // Lies beside the job folder in the same directory, so a plain rename can move it there and
    // back.
    const std::string moved = runtime.file("moved");
    const std::vector<Change> changes = {
        {"renamed away, another in its place",
         [&] {
             ::rename(open.dir.c_str(), moved.c_str());
             ::mkdir(open.dir.c_str(), 0700);
         },
         [&] {
             ::rmdir(open.dir.c_str());
             ::rename(moved.c_str(), open.dir.c_str());
         },
         "has been replaced by another one"},
        {"a link to the old one in its place",
         [&] {
             ::rename(open.dir.c_str(), moved.c_str());
             ::symlink(moved.c_str(), open.dir.c_str());
         },
         [&] {
             ::unlink(open.dir.c_str());
             ::rename(moved.c_str(), open.dir.c_str());
         },
         ""},
        {"opened to the group", [&] { ::chmod(open.dir.c_str(), 0750); },
         [&] { ::chmod(open.dir.c_str(), 0700); },
         "other users may reach the temporary directory " + open.dir + " (mode 0750)"},
    };
    for (const Change& c : changes) {
        c.make();
        // Cleared so that text from an earlier call cannot satisfy the search below.
        error.clear();
        fd = OpenJobFolder(open.dir, open.identity, &error);
        // The link leads to the very folder chosen: that is still the folder (its identity is checked,
        // not its name).
        if (c.why.empty()) {
            EXPECT_GE(fd, 0) << c.name << ": " << error;
        } else {
            EXPECT_EQ(fd, -1) << c.name;
            EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
        }
        if (fd >= 0) ::close(fd);
        c.undo();
    }
    // A folder of another user (only root can make one here).
    if (::getuid() == 0) {
        // Only the owner changes; the folder and its mode stay the same, so this isolates the
        // owner check.
        ASSERT_EQ(::chown(open.dir.c_str(), 65534, 65534), 0);
        EXPECT_EQ(OpenJobFolder(open.dir, open.identity, &error), -1);
        EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
        ASSERT_EQ(::chown(open.dir.c_str(), 0, 0), 0);
    }
    ::chmod(shared.path().c_str(), 0700);
}

// The session bus is there when its address is given or when the runtime directory holds a bus
// socket; a plain file, a directory or a missing runtime directory do not count.
TEST(Environment, SessionBusMissing) {
    testing::TempDir withSocket, withFile, withDir, empty;
    const std::string socketPath = withSocket.file("bus");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating zero, which is there because the structure
    // starts out zeroed.
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), addr.sun_path);
    // Binding creates the socket file. Nothing listens on it, so the expected answer rests on the
    // kind of file and not on a connection.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    testing::WriteAll(withFile.file("bus"), "not a socket");
    ::mkdir(withDir.file("bus").c_str(), 0700);

    struct Case {
        std::map<std::string, std::string> env;
        bool missing;
    };
    // A given address settles the matter without being tried, even one that leads nowhere. An
    // empty address counts as not given, and the runtime directory is then looked at.
    const Case cases[] = {
        {{}, true},
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}}, false},
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere"}, {"XDG_RUNTIME_DIR", empty.path()}}, false},
        {{{"XDG_RUNTIME_DIR", withSocket.path()}}, false},
        {{{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", withSocket.path()}}, false},
        {{{"XDG_RUNTIME_DIR", empty.path()}}, true},
        {{{"XDG_RUNTIME_DIR", withFile.path()}}, true},
        {{{"XDG_RUNTIME_DIR", withDir.path()}}, true},
        {{{"XDG_RUNTIME_DIR", empty.file("gone")}}, true},
    };
    for (const Case& c : cases) {
        std::string where;
        for (const auto& [k, v] : c.env) where += k + "=" + v + " ";
        EXPECT_EQ(SessionBusMissing(Env(c.env)), c.missing) << where;
    }
    ::close(fd);
}

}  // namespace
}  // namespace vurd
