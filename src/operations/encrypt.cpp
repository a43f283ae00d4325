/*
 * Turns the option marks, the recipients and the signer into one pgp line and runs it as a job.
 * The key pieces are looked up in the key tables by the identifier of the current list entry,
 * unless the recipients come from the stored setting. The same recipients text serves twice: on
 * the command line, and after the job to report which of those keys are weak.
 */
#include "operations/encrypt.h"

#include <algorithm>

#include "keys/listing.h"
#include "operations/app_context.h"
#include "operations/job_steps.h"
#include "operations/source.h"

namespace vurd {

// Builds the group from the back: the signature part comes first and each later letter is put in
// front. Embedded signature, encrypt, armor with 60 lines and text give "s", "es", "aes
// +armorlines=60", "taes +armorlines=60".
std::string EncryptLetters(const OptionSet& o, const std::string& armorLines) {
    std::string letters;
    // The "none" mark beats the three signature marks, and among those the first one marked in
    // this order wins.
    if (!o.marked(Opt::opt_e_s_none)) {
        if (o.marked(Opt::opt_e_s_embed))
            letters = "s";
        else if (o.marked(Opt::opt_e_s_detac))
            letters = "sb";
        else if (o.marked(Opt::opt_e_s_clear))
            letters = "s +clearsig=on";
    }
    if (o.marked(Opt::opt_e_encr)) letters = "e" + letters;
    // The armor setting is appended after a possible " +clearsig=on". The letters added below
    // still land in front, so they stay joined to the group and do not end up behind a "+"
    // setting.
    if (o.marked(Opt::opt_e_armr)) letters = "a" + letters + " +armorlines=" + armorLines;
    if (o.marked(Opt::opt_e_text)) letters = "t" + letters;
    if (o.marked(Opt::opt_e_wipe)) letters = "w" + letters;
    if (o.marked(Opt::opt_e_scrn)) letters = "m" + letters;
    return letters;
}

std::string EncryptCommandLine(const OptionSet& o, const std::string& pgpCommand,
                               const std::string& inputFile, const std::string& recipients,
                               const std::string& signer, const std::string& armorLines,
                               const std::string& clipOutFile) {
    const std::string letters = EncryptLetters(o, armorLines);
    std::string line = pgpCommand;
    if (!letters.empty()) line += "-" + letters + " " + inputFile + " ";
    line += recipients + " -u " + signer;
    if (o.marked(Opt::opt_s_clip)) line += " -o " + clipOutFile;
    return line;
}

// Appends one piece for each matching record, so two public keys with the same keyid both go on
// the line. No current entry or no match gives an empty string.
std::string RecipientsPiece(const KeyTables& keys, const KeyLists& lists) {
    const std::string id = CurrentRecipientKeyId(lists);
    std::string piece;
    if (id.empty()) return piece;
    for (const KeyRecord& r : keys.pubkeys)
        if (r.keyid == id) piece += " 0x" + r.keyid;
    return piece;
}

std::string SignerPiece(const KeyTables& keys, const KeyLists& lists) {
    const std::string id = CurrentUserKeyId(lists);
    std::string piece;
    if (id.empty()) return piece;
    // Assigns where RecipientsPiece appends, because -u takes a single key.
    for (const KeyRecord& r : keys.seckeys)
        if (r.keyid == id) piece = " 0x" + r.keyid;
    return piece;
}

std::vector<ReportedKey> WeakRecipients(const KeyLists& lists, const std::string& recipients) {
    std::vector<ReportedKey> weak;
    // In " 0x1A2B3C 0x4D5E6F" the first key has at = 1 and end = 9, so id is the 9 - 1 - 2 = 6
    // characters from position 3. The last key has no blank after it and takes the rest of the
    // text.
    for (std::size_t at = recipients.find("0x"); at != std::string::npos;
         at = recipients.find("0x", at + 2)) {
        const std::size_t end = recipients.find(' ', at);
        const std::string id = recipients.substr(at + 2, end == std::string::npos ? end : end - at - 2);
        const std::string words = WeaknessOfKey(lists, id);
        // weak holds the identifiers with their "0x", so the comparison has to add it too.
        const bool told =
            std::any_of(weak.begin(), weak.end(), [&](const ReportedKey& k) { return k.keyId == "0x" + id; });
        if (!words.empty() && !told) weak.push_back({"0x" + id, words});
    }
    return weak;
}

void EncryptSign(AppContext& ctx, const std::string& InputFile, bool UseDropRecipients) {
    if (!InputFileExists(ctx, InputFile)) return;
    const std::string recipients =
        UseDropRecipients ? ctx.settings.read("DefaultTo") : RecipientsPiece(ctx.keys, ctx.lists);
    // The signer comes from the current list entry even when the recipients are the stored ones.
    const std::string signer = SignerPiece(ctx.keys, ctx.lists);
    ctx.ArmorLinesValue = ctx.settings.read("ArmorLines");

    auto names = MessageJobNames(ctx, InputFile);
    if (!names) return;
    const std::string line = EncryptCommandLine(ctx.options, names->pgp, names->input, recipients, signer,
                                                ctx.ArmorLinesValue, names->output);
    const EncryptWords words =
        EncryptJobWords(ctx.options.marked(Opt::opt_e_encr), !ctx.options.marked(Opt::opt_e_s_none),
                        ctx.options.marked(Opt::opt_e_s_detac));
    ctx.nextJobName = words.job;
    ctx.nextClipboardHolds = words.clipboardHolds;
    // A job that only signs has no recipients to warn about, so the check needs the encrypt mark
    // as well as a true return from WriteAndRunJob.
    if (WriteAndRunJob(ctx, {line}, false) && ctx.options.marked(Opt::opt_e_encr))
        ctx.jobFacts.weakRecipients = WeakRecipients(ctx.lists, recipients);
}

}  // namespace vurd
