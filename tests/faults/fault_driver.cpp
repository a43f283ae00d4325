// One step sequence of the program, run as its own process so that a test can kill it anywhere:
//
//   fault_driver job ROOT     start-up (PGPPATH=ROOT/pgp, TEMP=ROOT/tmp, HOME=ROOT/home) and one
//                             job: the configuration swap, the console (a fake that only checks
//                             that PGP would see the job's own configuration), the restore
//   fault_driver save ROOT    Save Options into ROOT/pgp/vurd.ini (every option key and WinPos)
//   fault_driver write ROOT   one settings write: the user key into ROOT/pgp/vurd.ini
//
// The driver prints nothing when all went well and ends with status 0; any other status means
// the step sequence itself failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/ini_store.h"
#include "core/settings.h"
#include "fault_steps.h"
#include "operations/app_context.h"
#include "operations/job_steps.h"
#include "operations/startup.h"
#include "runner/batch_file.h"
#include "runner/job.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace {

int Job(const std::string& root) {
    vurd::testing::FakeHost host;
    host.environment = {{"PGPPATH", root + "/pgp"}, {"TEMP", root + "/tmp"}, {"HOME", root + "/home"}};
    vurd::AppContext ctx(host);
    if (!vurd::Startup(ctx, {root + "/home"}).ok) return 10;
    ctx.interpreterPath = "/nonexistent/vurd-batch";
    bool sawJobConfig = false;
    host.onJob = [&](const vurd::ConsoleCommand&) {
        sawJobConfig = vurd::IsJobConfigText(vurd::testing::ReadAll(ctx.paths.ConfigFile));
        return vurd::JobOutcome{true, ""};
    };
    if (!vurd::WriteBatchFile(ctx, {"echo job"})) return 11;
    if (!vurd::RunJob(ctx, false)) return 12;
    if (!sawJobConfig) return 13;
    return 0;
}

int Save(const std::string& root) {
    const vurd::Settings settings(root + "/pgp/vurd.ini", root + "/home/.config/vurd/vurd.ini");
    std::string error;
    if (!vurd::SaveOptions(settings, vurd::faults::SavedOptions(), vurd::faults::kSavedWindow, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 20;
    }
    return 0;
}

int Write(const std::string& root) {
    std::string error;
    if (!vurd::IniWrite(root + "/pgp/vurd.ini", vurd::kSettingsSection, "user", vurd::faults::kWrittenUser,
                        &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 30;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fault_driver job|save|write ROOT\n");
        return 2;
    }
    const std::string mode = argv[1], root = argv[2];
    if (mode == "job") return Job(root);
    if (mode == "save") return Save(root);
    if (mode == "write") return Write(root);
    return 2;
}
