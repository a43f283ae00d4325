// The command-line start with arbitrary arguments, over a fake desktop whose console only records
// the job: nothing a job names is ever run.
//
// The input is the argument list, the arguments separated by NUL bytes. Arguments holding "/"
// are skipped, so that every name is looked up in the fuzzer's own working directory (a fresh
// directory holding a few plain and armored files), never elsewhere on the machine. Checks:
//   - the exit status is 0 or 1, and at most one job runs;
//   - the operation letter is the one the first word names ("-" once removed, first character,
//     any case, A, D or E);
//   - a job runs only for a letter and an input file that exists, and its batch file carries
//     that input file as exactly one word of the PGP line;
//   - when a letter names an operation and no job runs, a message says why.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "operations/app_context.h"
#include "operations/command_line.h"
#include "runner/batch/batch_line.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace {

struct World {
    std::string pgpDir, tempDir, cfg;
};

const World& TheWorld() {
    static const World w = [] {
        static vurd::testing::TempDir root;  // removed when the fuzzer ends
        World x{root.file("pgp"), root.file("tmp"), root.file("cfg/vurd.ini")};
        ::mkdir(x.pgpDir.c_str(), 0700);
        ::mkdir(x.tempDir.c_str(), 0700);
        ::mkdir(root.file("cfg").c_str(), 0700);
        ::mkdir(root.file("work").c_str(), 0700);
        if (::chdir(root.file("work").c_str()) != 0) std::abort();
        vurd::testing::WriteAll("a.txt", "plain text\n");
        vurd::testing::WriteAll("m.asc", "-----BEGIN PGP MESSAGE-----\nxyz\n-----END PGP MESSAGE-----\n");
        vurd::testing::WriteAll("E", "a file named E\n");
        vurd::testing::WriteAll("b c.txt", "blanks\n");
        vurd::testing::WriteAll("-x", "leading minus\n");
        ::mkdir("dir", 0700);
        std::string ignored;
        vurd::Settings(x.pgpDir + "/vurd.ini", x.cfg).write("DefaultTo", " 0xA1B2C3", &ignored);
        return x;
    }();
    return w;
}

char ExpectedLetter(std::string word) {
    if (!word.empty() && word[0] == '-') word.erase(0, 1);
    if (word.empty()) return 0;
    char c = word[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return (c == 'A' || c == 'D' || c == 'E') ? c : 0;
}

bool IsFile(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const World& w = TheWorld();
    if (size > 4096) return 0;
    std::vector<std::string> args;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    while (!in.empty() && args.size() < 8) {
        const auto nul = in.find('\0');
        args.emplace_back(in.substr(0, nul));
        in.remove_prefix(nul == std::string_view::npos ? in.size() : nul + 1);
    }
    for (const std::string& a : args)
        if (a.find('/') != std::string::npos) return 0;

    vurd::testing::FakeHost host;
    host.clipboard = "clipboard text";
    vurd::AppContext ctx(host);
    ctx.paths = vurd::MakeWorkingPaths(w.pgpDir, w.tempDir, w.cfg);
    ctx.settings = vurd::Settings(ctx.paths.SettingsFile, ctx.paths.RingSettingsFile);
    ctx.interpreterPath = "/nonexistent/vurd-batch";
    vurd::LoadOptions(ctx.settings, ctx.options);
    std::vector<std::string> batches;
    host.onJob = [&](const vurd::ConsoleCommand&) {
        batches.push_back(vurd::testing::ReadAll(ctx.paths.BatchFile));
        return vurd::JobOutcome{true, ""};
    };

    const int rc = vurd::HandleCommandLine(ctx, args);
    if (rc != 0 && rc != 1) std::abort();
    if (host.jobs.size() > 1) std::abort();
    if (args.empty()) {
        if (!host.jobs.empty() || rc != 0) std::abort();
        return 0;
    }

    char letter = 0;
    std::string input;
    if (args.size() == 1 && !args[0].empty() && args[0][0] == '-') {
        letter = ExpectedLetter(args[0]);
        input = ctx.paths.ClipInFile;
    } else if (args.size() == 1) {
        letter = 'A';
        input = args[0];
    } else {
        letter = ExpectedLetter(args[0]);
        input = args[1];
        for (std::size_t i = 2; i < args.size(); ++i) input += " " + args[i];
    }
    if (vurd::SwitchLetter(args[0]) != ExpectedLetter(args[0])) std::abort();

    if (!host.jobs.empty()) {
        if (letter == 0 || !IsFile(input)) std::abort();
        // A relative name that begins with "-" is written with "./" in front.
        const std::string written = (!input.empty() && input[0] == '-') ? "./" + input : input;
        bool found = false;
        for (const std::string& line : vurd::SplitBatchText(batches.front())) {
            const vurd::BatchLine parsed = vurd::ParseBatchLine(line);
            if (parsed.command != vurd::BatchCommand::kProgram) continue;
            if (parsed.words.front() != w.pgpDir + "/pgp") std::abort();
            for (std::size_t i = 1; i < parsed.words.size(); ++i) found = found || parsed.words[i] == written;
        }
        if (!found) std::abort();
    } else if (letter != 0 && host.messages.empty()) {
        std::abort();
    }
    return 0;
}
