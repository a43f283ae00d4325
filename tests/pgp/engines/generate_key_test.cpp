// Key generation through the engine: the agent's occasional "Corrupted protection" on the key it has
// just made costs one more try, and nothing else is tried again. A stand-in gpg fails a given number
// of times with a given error code, then makes the key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pgp/engines/gpg.h"

using namespace vurd::pgp;
namespace fs = std::filesystem;

namespace {

struct StandInGpg {
    fs::path dir;
    StandInGpg(int failures, const std::string& code) {
        char tmpl[] = "/tmp/vurd-genkey-XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir / "gpg")
            << "#!/bin/sh\n"
               "while [ \"$1\" != --status-fd ]; do shift; done\n"
               "fd=$2\n"
               "n=$(cat '"
            << (dir / "runs").string() << "' 2>/dev/null || echo 0)\n"
            << "echo $((n + 1)) > '" << (dir / "runs").string() << "'\n"
            << "if [ \"$n\" -lt " << failures << " ]; then\n"
            << "  echo '[GNUPG:] ERROR key_generate " << code << "' >&$fd\n"
            << "  echo '[GNUPG:] KEY_NOT_CREATED' >&$fd; exit 2\n"
            << "fi\n"
               "echo '[GNUPG:] KEY_CREATED P 0123456789ABCDEF0123456789ABCDEF01234567' >&$fd\n";
        fs::permissions(dir / "gpg", fs::perms::owner_all);
    }
    ~StandInGpg() { fs::remove_all(dir); }
    int Runs() const {
        int n = 0;
        std::ifstream(dir / "runs") >> n;
        return n;
    }
};

}  // namespace

TEST(PgpGenerateKey, OnlyTheAgentsCorruptedProtectionIsTriedAgainAndOnlyOnce) {
    struct Case {
        int failures;
        std::string code;  // gpg-agent's source (4 << 24) with the error code
        bool created;
        int runs;
    };
    const Case cases[] = {
        {0, "67108970", true, 1},   // made at once
        {1, "67108970", true, 2},   // corrupted protection once: made on the second try
        {2, "67108970", false, 2},  // twice: the failure stands
        {1, "67108875", false, 1},  // a wrong pass phrase is not tried again
        {1, "32858", false, 1},     // nor a full disk
    };
    for (const Case& c : cases) {
        StandInGpg gpg(c.failures, c.code);
        Environment env;
        env.pgpDir = env.gnupgHome = gpg.dir.string();
        env.gpgProgram = (gpg.dir / "gpg").string();
        Engine engine(env, Config{});
        RunResult r = engine.GenerateKey({}, {"--quick-generate-key", "--", "A <a@example.org>"});
        EXPECT_EQ(r.Has("KEY_CREATED"), c.created) << c.failures << " x " << c.code;
        EXPECT_EQ(gpg.Runs(), c.runs) << c.failures << " x " << c.code;
    }
}
