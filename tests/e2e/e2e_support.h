// What the end-to-end tests share: running a program by argument vector, gpg with the tests' pass
// phrase, the GnuPG homes and directory copies, and the fixture whose jobs run inline as child
// processes of the test (the batch interpreter, our pgp, the real gpg) through the fake host.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "keys/key_tables.h"
#include "operations/app_context.h"
#include "operations/job_steps.h"
#include "operations/startup.h"
#include "support/fake_host.h"

extern char** environ;

namespace vurd::e2e {

namespace fs = std::filesystem;

// The pass phrase of every secret key the tests make; the jobs get it through PGPPASS.
inline const char* const kPass = "e2e pass phrase";

inline fs::path g_root;  // everything of this run; the test's environment sets it first

inline std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void Spit(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

struct ProcResult {
    int exitCode = -1;
    std::string out, err;
};

// Runs argv (no shell) with the given environment (nothing: this process's), standard input from
// `input`, standard output and error into files that are read back. Killed after 90 seconds.
inline ProcResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>* env,
                             const std::string& input) {
    static std::atomic<int> counter{0};  // the keys are made in several threads at once
    const std::string base = (g_root / ("proc-" + std::to_string(++counter))).string();
    const std::string inFile = base + ".in", outFile = base + ".out", errFile = base + ".err";
    Spit(inFile, input);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> av, ev;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    if (env) {
        for (const auto& e : *env) ev.push_back(const_cast<char*>(e.c_str()));
        ev.push_back(nullptr);
    }
    pid_t pid = 0;
    ProcResult r;
    const int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), env ? ev.data() : environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        r.err = "cannot start " + argv[0];
        return r;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (true) {
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            r.err = "killed after 90 s: ";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(outFile);
    r.err += Slurp(errFile);
    fs::remove(inFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
}

// gpg over a home, with `pass` for every pass phrase it needs (an empty one leaves a new key unprotected).
inline ProcResult Gpg(const fs::path& home, std::vector<std::string> args, const std::string& input = "",
                      const std::string& pass = kPass) {
    std::vector<std::string> argv = {"gpg",
                                     "--homedir",
                                     home.string(),
                                     "--batch",
                                     "--no-tty",
                                     "--no-permission-warning",
                                     "--pinentry-mode",
                                     "loopback",
                                     "--passphrase",
                                     pass};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, nullptr, input);
}

inline void MakeHome(const fs::path& h) {
    fs::create_directories(h);
    fs::permissions(h, fs::perms::owner_all, fs::perm_options::replace);
    Spit(h / "gpg-agent.conf", "default-cache-ttl 0\nmax-cache-ttl 0\n");
}

inline void KillAgent(const fs::path& home) {
    RunProcess({"gpgconf", "--homedir", home.string(), "--kill", "gpg-agent"}, nullptr, "");
}

inline std::string FprOf(const fs::path& home) {
    ProcResult r = Gpg(home, {"--with-colons", "--list-keys"});
    const size_t p = r.out.find("\nfpr:");
    return p == std::string::npos ? std::string() : r.out.substr(p + 13, 40);
}

// A key that signs and encrypts, made fast: ed25519 with a cv25519 subkey.
inline std::string MakeKey(const fs::path& home, const std::string& uid) {
    MakeHome(home);
    Gpg(home, {"--quick-generate-key", uid, "ed25519", "sign,cert", "never"});
    const std::string fpr = FprOf(home);
    Gpg(home, {"--quick-add-key", fpr, "cv25519", "encr", "never"});
    return fpr;
}

// Imports public keys into one ring file of a PGP directory, with the ring's own trust database.
inline void ImportIntoRing(const fs::path& home, const fs::path& ring, const std::string& keys) {
    fs::path trust = ring;
    trust.replace_extension(".trust");
    ProcResult r = Gpg(
        home,
        {"--no-default-keyring", "--keyring", ring.string(), "--trustdb-name", trust.string(), "--import"},
        keys);
    if (r.exitCode != 0) ADD_FAILURE() << "import into " << ring << ": " << r.err;
}

// Copies a directory tree; symbolic links stay links, sockets and the like are left out.
inline void CopyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    fs::permissions(to, fs::perms::owner_all, fs::perm_options::replace);
    for (const auto& e : fs::directory_iterator(from)) {
        const fs::path target = to / e.path().filename();
        if (e.is_symlink())
            fs::copy_symlink(e.path(), target);
        else if (e.is_directory())
            CopyTree(e.path(), target);
        else if (e.is_regular_file())
            fs::copy_file(e.path(), target);
    }
}

inline bool HasKey(const std::vector<vurd::KeyRecord>& keys, const std::string& id) {
    return std::any_of(keys.begin(), keys.end(), [&](const vurd::KeyRecord& k) { return k.keyid == id; });
}

inline int EntryIndex(const std::vector<std::string>& entries, const std::string& id) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].size() >= 11 && entries[i].substr(5, 6) == id) return static_cast<int>(i);
    return -1;
}

// One program start per Start(), over a copy of a prepared PGP directory, with its own temporary,
// configuration and home directories. The jobs run inline with `answers` on their standard input.
class JobFixture : public ::testing::Test {
  protected:
    fs::path dir, pgpDir, tempDir, configDir, homeDir;
    std::optional<fs::path> gnupgHome;  // GNUPGHOME for the jobs, when set
    vurd::testing::FakeHost host;
    std::string answers;  // standard input of the next job
    // Standard input of the coming jobs, one entry each, in place of `answers` while there are
    // entries: for a program start whose first job is the key listing.
    std::deque<std::string> answersByJob;
    std::string console;     // what every job printed, for the failure report
    std::string lastOutput;  // what the last job printed

    // Called by the test's SetUp: the PGP directory is a copy of `pgpTemplate`.
    void UseTemplate(const fs::path& pgpTemplate) {
        dir = g_root / ("t-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        pgpDir = dir / "pgp";
        tempDir = dir / "tmp";
        configDir = dir / "config";
        homeDir = dir / "home";
        CopyTree(pgpTemplate, pgpDir);
        for (const auto& d : {tempDir, configDir, homeDir}) {
            fs::create_directories(d);
            fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
        }
        host.environment = {{"PGPPATH", pgpDir.string()},
                            {"TEMP", tempDir.string()},
                            {"XDG_CONFIG_HOME", configDir.string()},
                            {"HOME", homeDir.string()}};
        host.onJob = [this](const vurd::ConsoleCommand& c) { return RunConsole(c); };
    }

    void TearDown() override {
        KillAgent(pgpDir);
        if (gnupgHome) KillAgent(*gnupgHome);
        if (HasFailure() || getenv("VURD_E2E_VERBOSE"))
            std::cout << "---- what the jobs printed ----\n" << console << "----\n";
    }

    // The inline console: the interpreter and the batch file, run as a child with our answers
    // on its standard input; the job ends before this returns.
    vurd::JobOutcome RunConsole(const vurd::ConsoleCommand& c) {
        EXPECT_TRUE(c.inlineConsole);
        std::vector<std::string> env = {"PGPPATH=" + pgpDir.string(), "HOME=" + homeDir.string(),
                                        std::string("PGPPASS=") + kPass,
                                        std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "")};
        if (gnupgHome)
            env.push_back("GNUPGHOME=" + gnupgHome->string());
        else if (!host.env("GNUPGHOME").empty())  // what the program put into its environment
            env.push_back("GNUPGHOME=" + host.env("GNUPGHOME"));
        std::string input;
        if (answersByJob.empty()) {
            input.swap(answers);
        } else {
            input = answersByJob.front();
            answersByJob.pop_front();
        }
        ProcResult r = RunProcess(c.argv, &env, input);
        lastOutput = r.out + r.err;
        std::string batch;
        if (c.argv.size() > 1) batch = Slurp(c.argv.back());
        console += "== job:\n" + batch + "== printed:\n" + lastOutput + "\n";
        if (r.exitCode < 0) return vurd::JobOutcome{false, r.err};
        return vurd::JobOutcome{true, ""};
    }

    // One start of the program: the paths and settings, then the first key listing.
    std::unique_ptr<vurd::AppContext> Start() {
        auto ctx = std::make_unique<vurd::AppContext>(host);
        vurd::StartupResult s = vurd::Startup(*ctx, {VURD_E2E_ASSETS});
        EXPECT_TRUE(s.ok);
        ctx->interpreterPath = VURD_E2E_BATCH;
        EXPECT_TRUE(vurd::WriteBatchFile(*ctx, {"echo Initializing key information..."}));
        EXPECT_TRUE(vurd::RunJob(*ctx, true));
        return ctx;
    }

    std::string Messages() const {
        std::string s;
        for (const auto& m : host.messages) s += m.title + ": " + m.text + "\n";
        return s;
    }
};

}  // namespace vurd::e2e
