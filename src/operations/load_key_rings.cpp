/*
 * Parses both listings into fresh tables and replaces ctx.keys only when both are read, so keys
 * from an earlier load never linger beside new ones.
 */
#include "operations/load_key_rings.h"

#include "keys/listing.h"
#include "operations/app_context.h"

namespace vurd {

std::vector<Notice> LoadKeyRings(AppContext& ctx) {
    const WorkingPaths& p = ctx.paths;
    std::vector<Notice> missing;
    KeyTables fresh;
    const std::string user = ctx.settings.read("user");
    if (ParseSecretListing(p.SecListFile, user, fresh) == ListingResult::kMissing)
        missing.push_back({MissingFileMessage(p.SecListFile), kMsgIconInformation, "Error"});
    if (ParsePublicListing(p.PubListFile, fresh) == ListingResult::kMissing)
        missing.push_back({MissingFileMessage(p.PubListFile), kMsgIconInformation, "Error"});
    ctx.keys = std::move(fresh);
    FillKeyLists(ctx.keys, ctx.lists);
    // Counts every load, even one with missing listings, because the tables were replaced then
    // too.
    ++ctx.keysGeneration;
    return missing;
}

}  // namespace vurd
