/*
 * Builds one Session from the environment, the configuration read with it and the command line,
 * then lets RunCommand do the work and give the exit status.
 */
#include <string>
#include <vector>

#include "pgp/base/env.h"
#include "pgp/report/report.h"
#include "pgp/run_command.h"
#include "pgp/session/args.h"
#include "pgp/session/session.h"

int main(int argc, char** argv) {
    vurd::pgp::OpenReportChannel();  // before any program is started
    std::vector<std::string> args(argv + 1, argv + argc);
    vurd::pgp::Environment env = vurd::pgp::ReadEnvironment();
    vurd::pgp::Session session(env, vurd::pgp::ReadConfig(env), vurd::pgp::ParseArgs(args));
    return vurd::pgp::RunCommand(session);
}
