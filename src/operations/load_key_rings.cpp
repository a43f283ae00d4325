#include "keys/load_key_rings.h"

#include "core/app_context.h"
#include "keys/listing.h"

namespace vurd {

void LoadKeyRings(AppContext& ctx) {
    const WorkingPaths& p = ctx.paths;
    KeyTables fresh;
    const std::string user = ctx.settings.read("user");
    if (ParseSecretListing(p.SecListFile, user, fresh) == ListingResult::Missing)
        ctx.message("The file " + p.SecListFile + " does not exist", kMsgIconInformation, "Error");
    if (ParsePublicListing(p.PubListFile, fresh) == ListingResult::Missing)
        ctx.message("The file " + p.PubListFile + " does not exist", kMsgIconInformation, "Error");
    ctx.keys = std::move(fresh);
    FillKeyLists(ctx.keys, ctx.lists);
    ++ctx.keysGeneration;
}

}  // namespace vurd
