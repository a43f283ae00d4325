#include "core/environment.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>

#include "support/temp_dir.h"

namespace vurd {
namespace {

EnvLookup Env(std::map<std::string, std::string> vars) {
    return [vars](const std::string& n) {
        auto it = vars.find(n);
        return it == vars.end() ? std::string() : it->second;
    };
}

TEST(Environment, DirectoriesFromTheEnvironment) {
    EXPECT_EQ(PgpDirFromEnv(Env({{"PGPPATH", "/pgp/"}})), "/pgp");
    EXPECT_EQ(PgpDirFromEnv(Env({{"PGPPATH", "/pgp//"}})), "/pgp/");
    EXPECT_EQ(PgpDirFromEnv(Env({{"PGPPATH", "/"}})), "");
    EXPECT_EQ(PgpDirFromEnv(Env({{"HOME", "/home/u"}})), "/home/u/.pgp");
    EXPECT_EQ(PgpDirFromEnv(Env({{"PGPPATH", ""}, {"HOME", "/h"}})), "/h/.pgp");
    EXPECT_EQ(TempDirFromEnv(Env({{"TEMP", "/t/"}, {"TMP", "/other"}})), "/t");
    EXPECT_EQ(TempDirFromEnv(Env({{"TMP", "/d/tmp"}})), "/d/tmp");
    EXPECT_EQ(TempDirFromEnv(Env({{"TMPDIR", "/x/"}})), "/x");
    EXPECT_EQ(TempDirFromEnv(Env({})), "/tmp");
    EXPECT_EQ(RingSettingsFileFromEnv(Env({{"HOME", "/h"}})), "/h/.config/vurd/vurd.ini");
    EXPECT_EQ(RingSettingsFileFromEnv(Env({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})), "/c/vurd/vurd.ini");
}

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

TEST(Environment, ConsoleFontFollowsResolutionAndScale) {
    struct Case {
        double dpi, ratio;
        int points;
    } cases[] = {{96, 1, 10},    {96, 2, 20}, {144, 1, 15}, {144, 2, 30},  {72, 1, 8},
                 {96, 1.25, 13}, {0, 1, 10},  {96, 0, 10},  {9600, 1, 72}, {10, 0.5, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(ConsoleFontPoints(c.dpi, c.ratio), c.points) << c.dpi << " " << c.ratio;
    std::vector<std::string> argv = {"xterm", "-fs", "{fontsize}", "-T", "{fontsize}x", "{fontsize}"};
    FillConsoleFontSize(argv, 15);
    EXPECT_EQ(argv, (std::vector<std::string>{"xterm", "-fs", "15", "-T", "{fontsize}x", "15"}));
}

TEST(Environment, WorkingPaths) {
    WorkingPaths p = MakeWorkingPaths("/pgp", "/t", "/c/vurd.ini");
    EXPECT_EQ(p.PgpCommand, "/pgp/pgp ");
    EXPECT_EQ(p.ConfigFile, "/pgp/config.txt");
    EXPECT_EQ(p.SavedConfigFile, "/pgp/config.vrd");
    EXPECT_EQ(p.SettingsFile, "/pgp/vurd.ini");
    EXPECT_EQ(p.BatchFile, "/t/vurdtemp.bat");
    EXPECT_EQ(p.PifFile, "/t/vurdbat.pif");
    EXPECT_EQ(p.ClipInFile, "/t/vurd1.tmp");
    EXPECT_EQ(p.ClipOutFile, "/t/vurd2.tmp");
    EXPECT_EQ(p.SecListFile, "/t/vurds.tmp");
    EXPECT_EQ(p.PubListFile, "/t/vurdp.tmp");
    EXPECT_EQ(p.PubRingPath, "/pgp/pubring.pgp");
    EXPECT_EQ(p.SecRingPath, "/pgp/secring.pgp");
    EXPECT_EQ(ConfigText(),
              "language=en\r\nverbose=on\r\nCompletes_Needed=1\r\nMarginals_Needed=2\r\nCert_Depth=4");
}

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
    std::string priv = PrivateTempDir(dir.path(), &err);
    EXPECT_EQ(priv, dir.path() + "/vurd-" + std::to_string(::getuid()));
    struct stat st {};
    ASSERT_EQ(::stat(priv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(PrivateTempDir(dir.path(), &err), priv);  // reused

    ::rmdir(priv.c_str());
    ::symlink("/", priv.c_str());  // a planted link is refused
    EXPECT_EQ(PrivateTempDir(dir.path(), &err), "");
    EXPECT_NE(err.find(priv), std::string::npos);
    ::unlink(priv.c_str());
    ::chmod(dir.path().c_str(), 0700);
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
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), addr.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    testing::WriteAll(withFile.file("bus"), "not a socket");
    ::mkdir(withDir.file("bus").c_str(), 0700);

    struct Case {
        std::map<std::string, std::string> env;
        bool missing;
    };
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
