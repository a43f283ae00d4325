// The configuration swap of a job and the settings writes, killed with SIGKILL before every
// file operation they make: strace stops the driver on entry to the k-th call of one system call
// (openat, write, rename, unlink, ...) and kills it there, for every k until the
// driver gets through. After each kill, the next start and the next job must leave the user's
// config.txt byte-identical to what it was before the killed run, the settings file exactly as
// the killed run left it (an atomic write: the old text or the new one, never a mixture), and no
// generated configuration, saved copy or marker behind.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/ini_store.h"
#include "core/settings.h"
#include "fault_steps.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vurd::testing {
namespace {

// The system calls before which the driver is killed: every call that can change a file or a
// folder (open with creation or truncation, write, mode change, rename, delete, new folder). A kill
// before a call that changes nothing (close, fsync, flock) leaves what a kill before the next of
// these leaves.
const std::vector<std::string> kSyscalls = {"openat", "write", "fchmod", "rename", "unlink", "mkdir"};

struct Outcome {
    bool killed = false;  // ended by SIGKILL
    int status = -1;      // the exit status when it ended by itself
};

Outcome Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    Outcome o;
    o.killed = WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return o;
}

std::string Strace() {
    for (const char* p : {"/usr/bin/strace", "/bin/strace"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

using Files = std::map<std::string, std::string>;  // name → content of every file in a folder

Files Snapshot(const std::string& dir) {
    Files f;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        f[e.path().filename().string()] = e.is_regular_file() ? ReadAll(e.path().string()) : "<not a file>";
    return f;
}

// A file left by a write that was killed before its rename: "<name>.XXXXXX".
bool IsAbandonedTemporary(const std::string& name) {
    for (const char* base : {"config.txt.", "vurd.ini.", "config.gen."}) {
        const std::string b = base;
        if (name.size() == b.size() + 6 && name.compare(0, b.size(), b) == 0) return true;
    }
    return false;
}

class KillPoints : public ::testing::Test {
  protected:
    TempDir root;
    std::string strace, pgp, tmp, home;
    int killPoints = 0;
    int abandoned = 0;

    void SetUp() override {
        strace = Strace();
        if (strace.empty()) GTEST_SKIP() << "strace is not installed (Debian package strace)";
        if (Spawn({strace, "-o", "/dev/null", "-qq", "-e", "trace=openat", "true"}).status != 0)
            GTEST_SKIP() << "strace cannot trace processes here (ptrace not permitted)";
        pgp = root.file("pgp");
        tmp = root.file("tmp");
        home = root.file("home");
        for (const std::string& d : {pgp, tmp, home}) ::mkdir(d.c_str(), 0700);
        WriteAll(home + "/kennel.wav", "");
    }
    void TearDown() override {
        if (killPoints > 0) {
            std::printf("[ kill points tried: %d, abandoned temporary files seen: %d ]\n", killPoints,
                        abandoned);
            RecordProperty("kill_points", killPoints);
        }
    }

    Outcome Driver(const std::string& mode) { return Spawn({FAULT_DRIVER_EXE, mode, root.path()}); }
    Outcome KilledDriver(const std::string& mode, const std::string& syscall, int k) {
        return Spawn({strace, "-o", "/dev/null", "-qq", "-e", "trace=" + syscall, "-e",
                      "inject=" + syscall + ":signal=KILL:when=" + std::to_string(k), FAULT_DRIVER_EXE, mode,
                      root.path()});
    }

    void Plant(const Files& files) {
        std::filesystem::remove_all(pgp);
        std::filesystem::remove_all(tmp);
        ::mkdir(pgp.c_str(), 0700);
        ::mkdir(tmp.c_str(), 0700);
        for (const auto& [name, content] : files) WriteAll(pgp + "/" + name, content);
    }

    // What the PGP folder must hold once the user's files are back: `want`, plus at most some
    // temporaries of killed writes (counted, and removed for the next round).
    void ExpectUserFiles(const Files& want, const std::string& where) {
        Files now = Snapshot(pgp);
        for (auto it = now.begin(); it != now.end();) {
            if (IsAbandonedTemporary(it->first)) {
                ++abandoned;
                std::filesystem::remove(pgp + "/" + it->first);
                it = now.erase(it);
            } else {
                ++it;
            }
        }
        EXPECT_EQ(now, want) << where;
    }

    // Kills `mode` before every call of every system call in turn. `check` sees the settings text
    // that a killed run left (and may fail the test); the next start and job must then put back
    // `user` as the configuration and keep that settings text.
    void KillEverywhere(const std::string& mode, const Files& before,
                        const std::function<void(const std::string&, const std::string&)>& check,
                        const std::vector<std::string>& againBefore = {}) {
        for (const std::string& sc : kSyscalls) {
            for (int k = 1;; ++k) {
                ASSERT_LT(k, 400) << sc << " is called without end";
                Plant(before);
                const Outcome o = KilledDriver(mode, sc, k);
                const std::string where = mode + " killed before " + sc + " call " + std::to_string(k);
                if (!o.killed) {
                    // The driver got through: this system call has no k-th call.
                    ASSERT_EQ(o.status, 0) << where;
                    check(ReadAll(pgp + "/vurd.ini"), mode + " not killed");
                    break;
                }
                ++killPoints;
                const std::string settingsLeft = ReadAll(pgp + "/vurd.ini");
                check(settingsLeft, where);
                Files want = before;
                want.erase("vurd.ini");
                if (Exists(pgp + "/vurd.ini")) want["vurd.ini"] = settingsLeft;
                // The next job may be killed too, before each call of the system calls againBefore names,
                // and the one after it must still put everything back.
                const Files left = Snapshot(pgp);
                for (const std::string& sc2 : againBefore) {
                    for (int k2 = 1;; ++k2) {
                        ASSERT_LT(k2, 400);
                        Plant(left);
                        const Outcome again = KilledDriver("job", sc2, k2);
                        if (!again.killed) break;
                        ++killPoints;
                        const std::string where2 =
                            where + ", the next job killed before " + sc2 + " call " + std::to_string(k2);
                        ASSERT_EQ(Driver("job").status, 0) << where2 << ", then one more job";
                        ExpectUserFiles(want, where2 + ", then one more job");
                        if (HasFailure()) return;
                    }
                }
                Plant(left);
                ASSERT_EQ(Driver("job").status, 0) << where << ", then the next job";
                ExpectUserFiles(want, where + ", then the next job");
                if (HasFailure()) return;
            }
        }
    }
};

const std::string kUserConfig = "# my own PGP settings\r\nArmor=on\r\nMyName=0xA1B2C3\r\n";
const std::string kSettings =
    "; Vurd settings\r\n[Vurd]\r\nuser=5E6F70\r\nsource=clipboard\r\nDefaultTo= "
    "0xA1B2C3\r\n\r\n[Other]\r\nkey=1\r\n";

TEST_F(KillPoints, JobWithTheUsersConfiguration) {
    const Files before{{"config.txt", kUserConfig}, {"vurd.ini", kSettings}};
    KillEverywhere("job", before, [&](const std::string& settings, const std::string& where) {
        EXPECT_EQ(settings, kSettings) << where;
        // Right after the kill the user's file is in one of its two places.
        const bool inPlace = ReadAll(pgp + "/config.txt") == kUserConfig;
        const bool aside = ReadAll(pgp + "/config.vrd") == kUserConfig;
        EXPECT_TRUE(inPlace || aside) << where;
    });
}

TEST_F(KillPoints, JobKilledAndItsRepairKilledAgain) {
    for (const Files& before :
         {Files{{"config.txt", kUserConfig}, {"vurd.ini", kSettings}}, Files{{"vurd.ini", kSettings}}})
        KillEverywhere("job", before, [](const std::string&, const std::string&) {}, {"rename", "unlink"});
}

TEST_F(KillPoints, JobWithoutAConfiguration) {
    KillEverywhere("job", {{"vurd.ini", kSettings}},
                   [&](const std::string& settings, const std::string& where) {
                       EXPECT_EQ(settings, kSettings) << where;
                   });
}

TEST_F(KillPoints, JobWithoutSettingsFile) {
    KillEverywhere("job", {{"config.txt", kUserConfig}},
                   [&](const std::string& settings, const std::string& where) {
                       EXPECT_FALSE(Exists(pgp + "/vurd.ini")) << where << ": " << settings;
                   });
}

// The settings texts that Save Options passes through: one key more written at each step, in the
// order WinPos, source, decrypt, encrypt, signature, armor, text, wipe, screen, pause.
std::vector<std::string> SaveStates(std::string text) {
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"WinPos", FormatWinPos(faults::kSavedWindow)},
        {"source", "file"},
        {"decrypt", "original"},
        {"encrypt", "true"},
        {"signature", "embedded"},
        {"armor", "true"},
        {"text", "false"},
        {"wipe", "false"},
        {"screen", "false"},
        {"pause", "false"}};
    std::vector<std::string> states{text};
    for (const auto& [k, v] : keys) {
        text = IniApplyWrite(text, kSettingsSection, k, v);
        states.push_back(text);
    }
    return states;
}

TEST_F(KillPoints, SaveOptions) {
    for (const std::string& start : {kSettings, std::string()}) {
        Files before{{"config.txt", kUserConfig}};
        if (!start.empty()) before["vurd.ini"] = start;
        const std::vector<std::string> states = SaveStates(start);
        std::set<std::string> seen;
        KillEverywhere("save", before, [&](const std::string& settings, const std::string& where) {
            if (!Exists(pgp + "/vurd.ini")) {
                EXPECT_TRUE(start.empty()) << where;
                return;
            }
            bool known = false;
            for (const std::string& s : states) known = known || s == settings;
            EXPECT_TRUE(known) << where << " left a settings text that no step of Save Options gives:\n"
                               << settings;
            seen.insert(settings);
        });
        // Every step was reached: each text, from the one before to the finished one.
        EXPECT_EQ(seen.size(), states.size() - (start.empty() ? 1 : 0));
        EXPECT_TRUE(seen.count(states.back()));
    }
}

TEST_F(KillPoints, OneSettingsWrite) {
    for (const std::string& start : {kSettings, std::string()}) {
        Files before{{"config.txt", kUserConfig}};
        if (!start.empty()) before["vurd.ini"] = start;
        const std::string after = IniApplyWrite(start, kSettingsSection, "user", faults::kWrittenUser);
        KillEverywhere("write", before, [&](const std::string& settings, const std::string& where) {
            if (!Exists(pgp + "/vurd.ini")) {
                EXPECT_TRUE(start.empty()) << where;
                return;
            }
            EXPECT_TRUE(settings == start || settings == after) << where << " left:\n" << settings;
        });
    }
}

}  // namespace
}  // namespace vurd::testing
