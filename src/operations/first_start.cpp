#include "operations/first_start.h"

#include <filesystem>

#include "operations/app_context.h"

namespace vurd {

void OfferPgpDirectory(AppContext& ctx, const std::string& pgpProgram) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string& dir = ctx.paths.PgpDir;
    if (dir.empty() || fs::exists(fs::symlink_status(dir, ec))) return;
    if (!ctx.settings.read(kPgpDirOfferedKey).empty()) return;
    std::string ignored;
    ctx.settings.write(kPgpDirOfferedKey, "yes", &ignored);  // asked once, whatever the answer
    if (!ctx.host.askYesNo("There is no PGP directory " + dir +
                               " yet.\n\nCreate it now, with a link to Vurd's pgp program " + pgpProgram +
                               "?",
                           "Vurd"))
        return;
    fs::create_directories(dir, ec);
    if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (!ec) fs::create_symlink(pgpProgram, dir + "/pgp", ec);
    if (ec)
        ctx.message("Cannot create the PGP directory " + dir + ": " + ec.message(), kMsgIconExclamation,
                    "Error");
}

}  // namespace vurd
