// Awkward file names through every operation that takes a file, with the jobs run by the real
// batch interpreter and a fake pgp (found where pgp belongs, in the PGP directory) that records
// its arguments. For each name the operation either hands it to pgp as exactly one argument, in
// the place the command puts the file, or refuses it with a message naming it before any job
// file is written. Nothing outside the PGP and temporary directories, the log folder and the
// files the operation is meant to make is ever written or deleted (the whole test folder is
// compared before and after), and no program but the interpreter and the fake pgp ever runs (a
// sentinel program sits on PATH under the names a broken quoting would run).
//
// The second half plants a symbolic link under each working-file name in the temporary directory,
// pointing at a sentinel file, and runs the operations: the sentinel is never written or deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "operations/app_context.h"
#include "operations/command_line.h"
#include "operations/job_steps.h"
#include "operations/key_commands.h"
#include "operations/ops_fixture.h"
#include "operations/source.h"
#include "runner/batch_file.h"
#include "runner/job.h"

namespace vurd::testing {
namespace {

namespace fs = std::filesystem;

// Everything under a folder: relative path → kind, mode and content (or link target).
using Tree = std::map<std::string, std::string>;

void Walk(const std::string& base, const std::string& rel, Tree& tree) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(rel.empty() ? base : base + "/" + rel, ec)) {
        const std::string name = (rel.empty() ? "" : rel + "/") + e.path().filename().string();
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        const std::string mode = std::to_string(st.st_mode & 07777);
        if (S_ISLNK(st.st_mode)) {
            tree[name] = "link " + fs::read_symlink(e.path(), ec).string();
        } else if (S_ISDIR(st.st_mode)) {
            tree[name] = "dir " + mode;
            Walk(base, name, tree);
        } else {
            tree[name] = "file " + mode + " " + ReadAll(e.path().string());
        }
    }
}

Tree Snapshot(const std::string& dir) {
    Tree t;
    Walk(dir, "", t);
    return t;
}

// One fresh test folder with a PGP directory (the fake pgp, two rings, the user's configuration
// and settings), a temporary directory, a folder for the named files, the console's working
// folder (holding a file "victim" that a stray redirection would hit) and a sentinel folder.
struct World {
    TempDir root;
    std::string pgp, tmp, work, cwd, bin, log, sentinel;
    FakeHost host;
    AppContext ctx{host};
    std::string consoleDir;  // where the console runs

    explicit World(const std::string& pgpPart = "", const std::string& tmpPart = "") {
        pgp = root.file("pgp" + pgpPart);
        tmp = root.file("tmp" + tmpPart);
        work = root.file("work");
        cwd = root.file("cwd");
        bin = root.file("bin");
        log = root.file("log");
        sentinel = root.file("sentinel");
        for (const std::string& d :
             {pgp, tmp, work, cwd, bin, log, sentinel, root.file("cfg"), root.file("home")})
            ::mkdir(d.c_str(), 0700);
        EXPECT_EQ(::symlink(FAKE_PGP_EXE, (pgp + "/pgp").c_str()), 0);
        EXPECT_EQ(::symlink(SENTINEL_PROGRAM_EXE, (bin + "/sentinel_run").c_str()), 0);
        WriteAll(pgp + "/pubring.pgp", "public ring\n");
        WriteAll(pgp + "/secring.pgp", "secret ring\n");
        WriteAll(pgp + "/config.txt", "# the user's own\r\n");
        WriteAll(cwd + "/victim", "victim\n");
        WriteAll(sentinel + "/keep", "keep\n");
        ctx.paths = MakeWorkingPaths(pgp, tmp, root.file("cfg/vurd.ini"));
        ctx.settings = Settings(ctx.paths.SettingsFile, ctx.paths.RingSettingsFile);
        std::string err;
        EXPECT_TRUE(ctx.settings.write("user", kOwn, &err)) << err;
        EXPECT_TRUE(ctx.settings.write("DefaultTo", " 0x" + kOther, &err)) << err;
        ctx.interpreterPath = VURD_BATCH_EXE;
        ctx.options = Marks({Opt::opt_s_file, Opt::opt_d_current, Opt::opt_e_encr, Opt::opt_e_s_none});
        ctx.keys.seckeys = {Key(kOwn, "Me <me@example.org>")};
        ctx.keys.pubkeys = {Key(kOther, "Other <o@example.org>"), Key(kOwn, "Me <me@example.org>")};
        FillKeyLists(ctx.keys, ctx.lists);
        ctx.lists.listCurrent = 0;
        ctx.lists.listSelected.assign(ctx.lists.listEntries.size(), 0);
        ctx.lists.listSelected[0] = 1;
        consoleDir = cwd;
        host.onJob = [this](const ConsoleCommand& c) { return Console(c); };
    }

    // The console: the interpreter on the batch file, in consoleDir, with a small environment.
    JobOutcome Console(const ConsoleCommand& c) {
        EXPECT_TRUE(c.inlineConsole);
        const std::vector<std::string> env = {"PATH=" + bin + ":/usr/bin:/bin", "HOME=" + root.file("home"),
                                              "FAKE_PGP_LOG=" + log + "/pgp.log",
                                              "SENTINEL_RAN_LOG=" + log + "/ran.log"};
        std::vector<char*> argv, envp;
        for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const std::string consoleLog = log + "/console.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(consoleLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (in < 0 || out < 0 || ::chdir(consoleDir.c_str()) != 0) ::_exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the interpreter failed";
        return JobOutcome{true, ""};
    }

    // The argument lists pgp was called with, in order.
    std::vector<std::vector<std::string>> Calls() const {
        std::vector<std::vector<std::string>> calls;
        const std::string text = ReadAll(log + "/pgp.log");
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t nl = text.find('\n', at);
            const std::size_t count = std::stoul(text.substr(at + 5, nl - at - 5));
            at = nl + 1;
            std::vector<std::string> args;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t colon = text.find(':', at);
                const std::size_t len = std::stoul(text.substr(at, colon - at));
                args.push_back(text.substr(colon + 1, len));
                at = colon + 1 + len + 1;
            }
            calls.push_back(args);
        }
        return calls;
    }

    std::string Rel(const std::string& path) const { return path.substr(root.path().size() + 1); }
};

struct Operation {
    const char* title;
    bool inputExists;  // the operation reads the file, so it is made beforehand
    bool makesFile;    // the operation is meant to create or write the named file
    bool ring;         // a ring file command: it stores the name in the settings and lists the rings
    std::function<void(World&, const std::string& path, const std::string& name)> run;
    std::function<std::vector<std::string>(const World&, const std::string& path)> call;  // pgp's arguments
    bool relative = false;  // the name is given as it stands, in the folder of the named files
};

std::string Recipient(const World& w) {
    return "0x" + CurrentRecipientKeyId(w.ctx.lists);
}

std::vector<Operation> Operations() {
    const auto encryptCall = [](const World& w, const std::string& path) {
        return std::vector<std::string>{"-e", path, Recipient(w), "-u", "0x" + kOwn};
    };
    const auto commandLineCall = [](const World&, const std::string& path) {
        return std::vector<std::string>{"-e", path, "0x" + kOther, "-u", "0x" + kOwn};
    };
    return {
        {"File Encrypt", true, false, false,
         [](World& w, const std::string& p, const std::string&) {
             w.host.dialogAnswers.push_back(p);
             FileEncrypt(w.ctx);
         },
         encryptCall},
        {"File Decrypt", true, false, false,
         [](World& w, const std::string& p, const std::string&) {
             w.host.dialogAnswers.push_back(p);
             FileDecrypt(w.ctx);
         },
         [](const World&, const std::string& p) { return std::vector<std::string>{p}; }},
        {"File Autosense", true, false, false,
         [](World& w, const std::string& p, const std::string&) {
             w.host.dialogAnswers.push_back(p);
             FileAutosense(w.ctx);
         },
         encryptCall},
        {"Keys Add New", true, false, false,
         [](World& w, const std::string& p, const std::string&) {
             w.host.dialogAnswers.push_back(p);
             KeyAddNew(w.ctx);
         },
         [](const World& w, const std::string& p) {
             return std::vector<std::string>{"-ka", p, w.ctx.paths.PubRingPath};
         }},
        {"Keys Extract", false, true, false,
         [](World& w, const std::string& p, const std::string&) {
             w.host.dialogAnswers.push_back(p);
             KeyExtract(w.ctx);
         },
         [](const World& w, const std::string&) {
             return std::vector<std::string>{"-kx", Recipient(w), w.ctx.paths.ClipInFile,
                                             w.ctx.paths.PubRingPath};
         }},
        {"File Public Key File", false, true, true,
         [](World& w, const std::string& p, const std::string&) {
             w.host.dialogAnswers.push_back(p);
             FilePublicRing(w.ctx);
         },
         [](const World&, const std::string& p) {
             return std::vector<std::string>{"-kvvc", " ", p};
         }},
        {"File Secret Key File", false, true, true,
         [](World& w, const std::string& p, const std::string&) {
             w.host.dialogAnswers.push_back(p);
             FileSecretRing(w.ctx);
         },
         [](const World&, const std::string& p) {
             return std::vector<std::string>{"-kvvc", " ", p};
         }},
        {"command line E FILE", true, false, false,
         [](World& w, const std::string& p, const std::string&) {
             HandleCommandLine(w.ctx, {"-E", p});
         },
         commandLineCall},
        {"command line FILE", true, false, false,
         [](World& w, const std::string& p, const std::string&) { HandleCommandLine(w.ctx, {p}); },
         commandLineCall},
        {"file dropped on the window", true, false, false,
         [](World& w, const std::string& p, const std::string&) { DropFile(w.ctx, p); }, commandLineCall},
        {"command line e NAME (relative)", true, false, false,
         [](World& w, const std::string&, const std::string& name) {
             const std::string here = fs::current_path().string();
             w.consoleDir = w.work;
             fs::current_path(w.work);
             HandleCommandLine(w.ctx, {"e", name});
             fs::current_path(here);
         },
         commandLineCall, true},
    };
}

struct Name {
    std::string name;
    bool usable;  // false: it cannot be written into a job and must be refused
};

const std::vector<Name>& Names() {
    static const std::vector<Name> names = {
        {"plain.txt", true},
        {"two  blanks\tand a tab", true},
        {" leading and trailing blank ", true},
        {"semi;sentinel_run", true},
        {"amp&sentinel_run&&sentinel_run", true},
        {"pipe|sentinel_run", true},
        {"gt>victim", true},
        {"gt >>victim", true},
        {"lt<victim", true},
        {"dollar$HOME$(sentinel_run)${PATH}", true},
        {"back`sentinel_run`tick", true},
        {"paren(a) (sentinel_run)", true},
        {"plus+victim+", true},
        {"+batchmode=on", true},
        {"tilde~ star* question?", true},
        {"~", true},
        {"*", true},
        {"-leading-minus", true},
        {"-o", true},
        {"--", true},
        {"-kr 0x5E6F70", true},
        {"percent%PATH%", true},
        {"caret^ bang! hash# at@ equals=", true},
        {"single'quote", true},
        {"back\\slash", true},
        {"[Vurd] user=x;", true},
        {"@echo off", true},
        {"echo y | copy a+b c", true},
        {"rem >victim", true},
        {"\xff\xfe\xe9 not utf-8", true},
        {"\xc3\x28 broken sequence", true},
        {"dq\"uote", false},
        {"\"", false},
        {"line\nsentinel_run", false},
        {"cr\rsentinel_run", false},
        {"trailing line break\n", false},
        {"crlf\r\nsentinel_run", false},
    };
    return names;
}

std::string Printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// Runs one operation on one name in a fresh world and checks everything it left.
struct Folders {
    std::string pgpPart, tmpPart;  // added to the names of the PGP and temporary directories
};

void PrintTo(const Folders& f, std::ostream* os) {
    *os << "pgp" << f.pgpPart << ", tmp" << f.tmpPart;
}

void Check(const Operation& op, const Name& n, const Folders& folders) {
    World w(folders.pgpPart, folders.tmpPart);
    const std::string path = w.work + "/" + n.name;
    // A relative name that begins with "-" is passed as "./" + name, so that it cannot be an option.
    const std::string given = !op.relative ? path : (n.name[0] == '-' ? "./" + n.name : n.name);
    if (op.inputExists) WriteAll(path, "the input\n");
    ASSERT_EQ(op.inputExists, Exists(path));
    const Tree before = Snapshot(w.root.path());
    const std::string ringsBefore = ReadAll(w.ctx.paths.RingSettingsFile);

    op.run(w, path, n.name);

    const auto calls = w.Calls();
    const std::vector<std::string> want = op.call(w, given);
    bool called = false, named = false;
    for (const auto& c : calls) {
        called = called || c == want;
        for (const std::string& a : c) named = named || a.find(n.name) != std::string::npos;
    }
    if (n.usable) {
        EXPECT_TRUE(called) << "pgp was not called with the name as one argument; calls: " << calls.size()
                            << ", console: " << Printable(ReadAll(w.log + "/console.txt"));
        if (op.title == std::string("Keys Extract")) {
            EXPECT_EQ(ReadAll(path), "KEY " + Recipient(w) + "\n");
        }
        if (op.ring) {
            EXPECT_EQ(ReadAll(path), "") << "the new ring file is made empty";
            const std::string key =
                op.title == std::string("File Public Key File") ? "pubringfile" : "secringfile";
            EXPECT_EQ(w.ctx.settings.read(key), path) << "the ring choice reads back as stored";
        }
    } else {
        EXPECT_FALSE(named) << "a name that cannot be written reached pgp";
        // The message names the file; control characters in it are shown as "?".
        std::string shown = given;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        bool told = false;
        for (const auto& m : w.host.messages)
            told = told || (m.title == "Error" && m.text.find(shown) != std::string::npos);
        EXPECT_TRUE(told) << "no message names the refused file";
        if (op.ring) {
            EXPECT_EQ(ReadAll(w.ctx.paths.RingSettingsFile), ringsBefore) << "a refused ring is not stored";
        } else {
            EXPECT_FALSE(Exists(w.ctx.paths.BatchFile)) << "a job file was written for a refused name";
        }
    }
    EXPECT_FALSE(Exists(w.log + "/ran.log")) << "the sentinel program ran: " << ReadAll(w.log + "/ran.log");

    // Only the working files, the log and the files the operation makes may differ.
    const Tree after = Snapshot(w.root.path());
    std::set<std::string> keys;
    for (const auto& [k, v] : before) keys.insert(k);
    for (const auto& [k, v] : after) keys.insert(k);
    const std::string tmpRel = w.Rel(w.tmp), logRel = w.Rel(w.log);
    for (const std::string& k : keys) {
        if (k == tmpRel || k.rfind(tmpRel + "/", 0) == 0 || k == logRel || k.rfind(logRel + "/", 0) == 0)
            continue;
        if (op.makesFile && n.usable && k == w.Rel(path)) continue;
        if (op.ring && n.usable && (k == "cfg" || k == "cfg/vurd.ini")) continue;
        const auto b = before.find(k), a = after.find(k);
        const std::string was = b == before.end() ? "(none)" : b->second;
        const std::string now = a == after.end() ? "(none)" : a->second;
        EXPECT_EQ(Printable(was), Printable(now)) << "changed: " << Printable(k);
    }
}

const std::string kAwkwardFolder = " d;i&r $(sentinel_run) +x";

class HostileNames : public ::testing::TestWithParam<Folders> {};

TEST_P(HostileNames, EveryOperationPassesTheNameWholeOrRefusesIt) {
    for (const Operation& op : Operations()) {
        for (const Name& n : Names()) {
            // Covered by CommandLineNameWithLeadingMinus below.
            if (op.relative && n.name[0] == '-') continue;
            SCOPED_TRACE(std::string(op.title) + " on \"" + Printable(n.name) + "\"");
            Check(op, n, GetParam());
            if (HasFailure()) return;
        }
    }
}

// Plain directories, then a PGP directory and a temporary directory whose own names need quoting.
INSTANTIATE_TEST_SUITE_P(Folders, HostileNames,
                         ::testing::Values(Folders{"", ""}, Folders{kAwkwardFolder, ""},
                                           Folders{"", kAwkwardFolder}));

// A relative name that begins with "-" must not reach pgp as an option: "e -o" given on the command
// line would otherwise encrypt nothing and have pgp write its output into a file named after the
// first recipient.
TEST(HostileNames, CommandLineNameWithLeadingMinus) {
    const Operation relative = Operations().back();
    for (const Name& n : Names()) {
        if (n.name[0] != '-') continue;
        SCOPED_TRACE("\"" + n.name + "\"");
        Check(relative, n, Folders{});
    }
}

// ---------------------------------------------------------------- planted links

const std::vector<std::string> kWorkingFiles = {"vurdtemp.bat", "vurdbat.pif", "vurd1.tmp",   "vurd2.tmp",
                                                "vurds.tmp",    "vurdp.tmp",   "vurdjob.lock"};

struct LinkedRun {
    const char* title;
    std::function<void(World&, const std::string& input)> run;
};

std::vector<LinkedRun> LinkedRuns() {
    const auto clipboard = [](World& w) {
        w.ctx.options.forceSourceClipboard();
        w.host.clipboard = "clipboard text";
    };
    return {
        {"start-up key listing",
         [](World& w, const std::string&) {
             if (WriteBatchFile(w.ctx, {"echo Initializing key information..."})) RunJob(w.ctx, true);
         }},
        {"File Encrypt",
         [](World& w, const std::string& in) {
             w.host.dialogAnswers.push_back(in);
             FileEncrypt(w.ctx);
         }},
        {"File Encrypt, clipboard",
         [clipboard](World& w, const std::string&) {
             clipboard(w);
             FileEncrypt(w.ctx);
         }},
        {"File Decrypt, clipboard",
         [clipboard](World& w, const std::string&) {
             clipboard(w);
             FileDecrypt(w.ctx);
         }},
        {"Keys Extract, clipboard",
         [clipboard](World& w, const std::string&) {
             clipboard(w);
             KeyExtract(w.ctx);
         }},
        {"Keys Add New",
         [](World& w, const std::string& in) {
             w.host.dialogAnswers.push_back(in);
             KeyAddNew(w.ctx);
         }},
        {"command line -A", [](World& w, const std::string&) { HandleCommandLine(w.ctx, {"-A"}); }},
        {"command line D FILE",
         [](World& w, const std::string& in) {
             HandleCommandLine(w.ctx, {"D", in});
         }},
        {"closing", [](World& w, const std::string&) { CleanupTemp(w.ctx.paths.TempDir); }},
    };
}

TEST(PlantedLinks, TheLinkedFileIsNeverWrittenOrDeleted) {
    for (const std::string& file : kWorkingFiles) {
        for (const LinkedRun& r : LinkedRuns()) {
            SCOPED_TRACE(std::string(r.title) + " with " + file + " a link");
            World w;
            const std::string input = w.work + "/input.txt";
            WriteAll(input, "-----BEGIN PGP MESSAGE-----\nxyz\n");
            const std::string target = w.sentinel + "/" + file + ".target";
            WriteAll(target, "sentinel\n");
            ASSERT_EQ(::symlink(target.c_str(), (w.tmp + "/" + file).c_str()), 0);
            const Tree before = Snapshot(w.sentinel);

            r.run(w, input);

            EXPECT_EQ(Snapshot(w.sentinel), before);
            EXPECT_EQ(ReadAll(w.pgp + "/config.txt"), "# the user's own\r\n");
            EXPECT_FALSE(Exists(w.log + "/ran.log"));
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace vurd::testing
