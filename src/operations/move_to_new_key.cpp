/*
 * Runs pgp's move from the current secret key to a new one and then makes the new key the user
 * key. KeyMoveToNewKey checks the old key and the rings before it runs the job, then takes the new
 * key from the job's reports and the secret key table. MakeUserKey stores it in the settings first
 * and then brings the table's default and Combo1 into line.
 */
#include "operations/move_to_new_key.h"

#include "core/text.h"
#include "keys/key_lists.h"
#include "keys/listing.h"
#include "operations/app_context.h"
#include "operations/job_steps.h"

namespace vurd {
namespace {

// Makes the key `keyid` the user key: stored under `user`, current in Combo1.
bool MakeUserKey(AppContext& ctx, const std::string& keyid) {
    std::string err;
    // Written first, so that a failed write leaves the default key and Combo1 as they were.
    if (!ctx.settings.write("user", keyid, &err)) {
        ctx.message(err, kMsgIconExclamation, "Error");
        return false;
    }
    for (std::size_t i = 0; i < ctx.keys.seckeys.size(); ++i)
        if (ctx.keys.seckeys[i].keyid == keyid) ctx.keys.secdefault = i;
    for (std::size_t i = 0; i < ctx.lists.comboEntries.size(); ++i)
        if (KeyIdOfEntry(ctx.lists.comboEntries[i]) == keyid) ctx.lists.comboCurrent = static_cast<int>(i);
    return true;
}

}  // namespace

std::string MoveToNewKeyLine(const std::string& pgpCommand, const std::string& oldKeyId) {
    return pgpCommand + "-km 0x" + oldKeyId;
}

std::string MoveRingsProblem(const std::string& pgpDir, const std::string& pubRing,
                             const std::string& secRing) {
    // Compared as plain text, so another spelling of the same path counts as a different ring.
    if (pubRing == pgpDir + "/pubring.pgp" && secRing == pgpDir + "/secring.pgp") return {};
    return "Move to a New Key works on the key rings of the PGP directory, " + pgpDir + "/pubring.pgp and " +
           pgpDir +
           "/secring.pgp. Choose them with File, Public Key File... and Secret Key File... (Cancel " +
           "chooses them), then move to the new key.";
}

std::string NewUserKeyId(const JobReports& reports, const std::vector<KeyRecord>& seckeys) {
    if (reports.newKeys.empty()) return {};
    // With several new keys reported, the last one counts.
    const std::string& reported = reports.newKeys.back().keyId;
    if (std::string listed = ListedKeyId(seckeys, reported); !listed.empty()) return listed;
    // Drops the leading "0x", then keeps the last six digits: "0x1234abcd" becomes "1234abcd",
    // "34abcd" and finally "34ABCD".
    std::string digits = reported.substr(2);
    if (digits.size() > 6) digits = digits.substr(digits.size() - 6);
    return Upper(digits);
}

void KeyMoveToNewKey(AppContext& ctx) {
    if (!OpenJob(ctx)) return;
    const std::string oldKey = LookupKeyId(ctx.keys.seckeys, CurrentUserKeyId(ctx.lists));
    if (oldKey.empty()) return;
    const WorkingPaths& p = ctx.paths;
    if (const std::string problem = MoveRingsProblem(p.PgpDir, p.PubRingPath, p.SecRingPath);
        !problem.empty())
        return ctx.message(problem, kMsgIconInformation, "Move to a New Key");
    std::string pgp;
    if (!QuoteJobNamesOrShowRefusals(ctx, &pgp, {})) return;
    ctx.nextJobName = "Move to a new key";
    if (!WriteAndRunJob(ctx, {MoveToNewKeyLine(pgp, oldKey)}, true)) return;
    // A job cut off short may still have made the key; only a finished one's listings are read.
    if (!ctx.lastOutcome || !ctx.lastOutcome->finished) return;
    const std::string newKey = NewUserKeyId(ReadJobReports(*ctx.lastOutcome), ctx.keys.seckeys);
    // The move is marked in the result only when the setting was really stored.
    if (!newKey.empty() && MakeUserKey(ctx, newKey)) ctx.jobFacts.userKeyMoved = true;
}

}  // namespace vurd
