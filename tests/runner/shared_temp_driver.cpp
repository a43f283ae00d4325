// The window program's side of a job, without a window, for the shared-folder test:
//
//   shared_temp_driver INTERPRETER ROOT JOBS [GO]
//
// starts up as the program does (TEMP, XDG_RUNTIME_DIR and HOME from its own environment,
// PGPPATH=ROOT/pgp) and runs JOBS jobs, each a batch file with one failing command, through the
// real batch interpreter in the calling process's place (an inline console). For every job it
// prints one line: "job failed" when the outcome says the command failed, "job succeeded" when
// an outcome says all went well, "job unknown" when there is no outcome it believes. Every message
// the program shows goes to standard error as "message: TEXT". Exit status 10 when the start-up
// refuses, else 0. With GO, the jobs begin once the file GO exists (after the line "folder DIR"),
// so that the test can set the other user loose between the start-up and the jobs.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "operations/app_context.h"
#include "operations/job_steps.h"
#include "operations/startup.h"
#include "runner/job.h"
#include "support/fake_host.h"

extern char** environ;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

vurd::JobOutcome RunInterpreter(const vurd::ConsoleCommand& c) {
    std::vector<char*> argv;
    for (const std::string& w : c.argv) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {false, "cannot start the interpreter"};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return {true, ""};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: shared_temp_driver INTERPRETER ROOT JOBS [GO]\n");
        return 2;
    }
    const std::string interpreter = argv[1], root = argv[2];
    const int jobs = std::atoi(argv[3]);
    vurd::testing::FakeHost host;
    for (const char* name : {"TEMP", "XDG_RUNTIME_DIR", "HOME"})
        if (!Env(name).empty()) host.environment[name] = Env(name);
    host.environment["PGPPATH"] = root + "/pgp";
    host.onJob = RunInterpreter;
    vurd::AppContext ctx(host);
    const bool started = vurd::Startup(ctx, {root}).ok;
    auto flushMessages = [&host] {
        for (const auto& m : host.messages) std::fprintf(stderr, "message: %s\n", m.text.c_str());
        host.messages.clear();
    };
    if (!started) {
        flushMessages();
        return 10;
    }
    ctx.interpreterPath = interpreter;
    std::printf("folder %s\n", ctx.paths.TempDir.c_str());
    std::fflush(stdout);
    if (argc == 5)
        while (::access(argv[4], F_OK) != 0) ::usleep(20000);
    for (int i = 0; i < jobs; ++i) {
        ctx.lastOutcome.reset();
        if (vurd::OpenJob(ctx)) vurd::WriteAndRunJob(ctx, {"/bin/false"}, false);
        const char* verdict = !ctx.lastOutcome               ? "unknown"
                              : ctx.lastOutcome->succeeded() ? "succeeded"
                                                             : "failed";
        std::printf("job %s\n", verdict);
        std::fflush(stdout);
        flushMessages();
    }
    return 0;
}
