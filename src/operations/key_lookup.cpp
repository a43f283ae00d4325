/*
 * Builds and runs the pgp jobs that search for a key or refresh keys, and repeats a message check
 * once the signer's key has arrived. Typed text and settings become words, are quoted together and
 * joined into one line for WriteAndRunJob. Results come back through ctx: after KeyLookUp returns,
 * LookUpSigner reads ctx.jobFacts and ctx.lastOutcome to decide whether CheckAgain runs. A new job
 * replaces those facts, so the earlier job's are copied first.
 */
#include "operations/key_lookup.h"

#include <algorithm>
#include <cctype>

#include "core/host.h"
#include "core/text.h"
#include "keys/key_lists.h"
#include "keys/listing.h"
#include "operations/app_context.h"
#include "operations/decrypt.h"
#include "operations/job_steps.h"
#include "operations/source.h"
#include "runner/batch_file.h"

namespace vurd {
LookupSettings ReadLookupSettings(const AppContext& ctx) {
    LookupSettings s;
    s.keyServer = ctx.settings.read("keyserver");
    // The value becomes part of one "+keyserver=" word, so blanks at either end must go; a value
    // of blanks alone ends up empty and counts as not set.
    while (!s.keyServer.empty() && std::isspace(static_cast<unsigned char>(s.keyServer.back())))
        s.keyServer.pop_back();
    while (!s.keyServer.empty() && std::isspace(static_cast<unsigned char>(s.keyServer.front())))
        s.keyServer.erase(0, 1);
    const std::string wkd = Lower(ctx.settings.read("wkd"));
    // Stays on unless the lowered value begins with "off", "f" or "n", or is exactly "0": "False"
    // and "no" turn it off, while an empty value or "00" leaves it on.
    s.webKeyDirectory =
        !(wkd.rfind("off", 0) == 0 || wkd.rfind("f", 0) == 0 || wkd.rfind("n", 0) == 0 || wkd == "0");
    return s;
}

std::optional<std::string> LookupQueryText(const std::string& typed, std::string* why) {
    std::string t = typed;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(0, 1);
    if (t.empty()) {
        if (why) *why = "Give a mail address, a key ID or a fingerprint to look up.";
        return std::nullopt;
    }
    // The cast keeps UTF-8 bytes from 0x80 up out of the control range; as a signed char they
    // would be negative and be refused.
    if (std::any_of(t.begin(), t.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        if (why) *why = "The text to look up holds a control character.";
        return std::nullopt;
    }
    // "Alice <alice@example.org>" as copied from a mail: the address is what is looked up.
    const std::size_t open = t.rfind('<'), close = t.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open)
        t = t.substr(open + 1, close - open - 1);
    // Tested after the address is cut out, so only leftovers are refused: a lone "<" that found no
    // partner, or "<>", which leaves an empty text.
    if (t.find_first_of("<>|\"") != std::string::npos || t.empty()) {
        if (why) *why = "Give a mail address, a key ID or a fingerprint to look up.";
        return std::nullopt;
    }
    // Also comes after the cut, so that "Name <-x>" is refused just like "-x".
    if (t[0] == '-' || t[0] == '+') {
        if (why)
            *why = "A mail address, key ID or fingerprint does not begin with \"" + t.substr(0, 1) + "\".";
        return std::nullopt;
    }
    return t;
}

std::string LookupSettingWords(const LookupSettings& settings) {
    std::string words;
    if (!settings.keyServer.empty()) words += " +keyserver=" + settings.keyServer;
    if (!settings.webKeyDirectory) words += " +wkd=off";
    return words;
}

std::string KeyLookUpLine(const std::string& pgpCommand, const std::string& query,
                          const std::string& settingWords, const std::string& pubRing) {
    return pgpCommand + "-kf " + query + settingWords + " " + pubRing;
}

std::string KeyRefreshLine(const std::string& pgpCommand, const std::vector<std::string>& keyIds,
                           const std::string& settingWords, const std::string& pubRing) {
    // Each identifier becomes its own word, so "A1" and "B2" give "-ku 0xA1 0xB2"; an empty list
    // leaves "-ku" without a key, which stands for the whole ring.
    std::string line = pgpCommand + "-ku";
    for (const std::string& k : keyIds) line += " 0x" + k;
    return line + settingWords + " " + pubRing;
}

namespace {

// The words of a look-up or refresh job, all quoted at once and every refusal shown: pgp's command,
// the given names, the key server setting (when one is set; a server address that cannot be written
// there is refused) and the public ring. The settings' words go into *settingWords.
bool QuoteLookupNames(AppContext& ctx, std::string* pgp, std::vector<JobName> names,
                      std::string* settingWords, std::string* pubRing) {
    const LookupSettings settings = ReadLookupSettings(ctx);
    // Receives the quoted "+keyserver=" word through the pointer put into names. It stays empty
    // when no server is set, and LookupSettingWords then adds at most the "+wkd=off" word.
    std::string server;
    if (!settings.keyServer.empty()) names.push_back({"+keyserver=" + settings.keyServer, &server});
    names.push_back({ctx.paths.PubRingPath, pubRing});
    if (!QuoteJobNamesOrShowRefusals(ctx, pgp, names)) return false;
    *settingWords = server.empty() ? LookupSettingWords(settings)
                                   : " " + server + (settings.webKeyDirectory ? "" : " +wkd=off");
    return true;
}

}  // namespace

void KeyLookUp(AppContext& ctx, const std::string& typed) {
    std::string why;
    auto text = LookupQueryText(typed, &why);
    // The text is judged before OpenJob, so a refused one shows its reason and no job is begun.
    if (!text) return ctx.message(why, kMsgIconExclamation, "Error");
    if (!OpenJob(ctx)) return;
    std::string pgp, query, settings, pub;
    if (!QuoteLookupNames(ctx, &pgp, {{*text, &query}}, &settings, &pub)) return;
    ctx.nextJobName = "Look up key";
    WriteAndRunJob(ctx, {KeyLookUpLine(pgp, query, settings, pub)}, true);
}

void KeyRefresh(AppContext& ctx) {
    if (!OpenJob(ctx)) return;
    std::vector<std::string> keyIds;
    // Entries and selection flags are two separate lists; the shorter one sets the limit, so
    // neither is read past its end.
    const std::size_t n = std::min(ctx.lists.listEntries.size(), ctx.lists.listSelected.size());
    for (std::size_t i = 0; i < n; ++i)
        if (ctx.lists.listSelected[i]) {
            // Only entries of keys: the placeholder of an empty ring names none.
            std::string id = LookupKeyId(ctx.keys.pubkeys, KeyIdOfEntry(ctx.lists.listEntries[i]));
            if (!id.empty()) keyIds.push_back(id);
        }
    std::string pgp, settings, pub;
    if (!QuoteLookupNames(ctx, &pgp, {}, &settings, &pub)) return;
    ctx.nextJobName = "Refresh keys";
    WriteAndRunJob(ctx, {KeyRefreshLine(pgp, keyIds, settings, pub)}, true);
}

namespace {

bool HasKey(const std::vector<std::string>& keyIds, const std::string& keyId) {
    return std::any_of(keyIds.begin(), keyIds.end(),
                       [&](const std::string& k) { return SameKeyId(k, keyId); });
}

// The clipboard's text as ClipboardToFile wrote it: the text and one line end.
bool ClipboardStillHolds(AppContext& ctx, const std::string& given) {
    // An unreadable clipboard counts as empty text. CrLf is added because the recorded text
    // carries that line end: a clipboard of "abc" matches "abc" plus CrLf.
    return ctx.host.clipboardText().value_or(std::string()) + CrLf == given;
}

// Decrypts the message again into the clipboard's output file (so that no output of the user's is
// asked about); the clipboard gets the result only while it still holds the message.
void CheckAgain(AppContext& ctx, const JobFacts& checked, const std::vector<std::string>& lookUpLines) {
    if (!OpenJob(ctx)) return;
    // Decrypt takes its source from ctx.options, so the user's marks are saved here and put back
    // right after it, before any return can skip that.
    const OptionSet marks = ctx.options;
    std::string input = checked.messageFile;
    // A message given as text is written into ClipInFile anew, so the check reads the recorded
    // text, whatever that file or the clipboard holds by now.
    if (checked.messageText) {
        input = ctx.paths.ClipInFile;
        std::string why;
        if (!WriteJobFile(ctx.paths, input, *checked.messageText, &why)) {
            ctx.message("Cannot write the clipboard text into " + input + ": " + why, kMsgIconExclamation,
                        "Error");
            return;
        }
    }
    ctx.options.forceSourceClipboard();
    Decrypt(ctx, input);
    ctx.options = marks;
    if (!ctx.jobEnded) return;
    // Set only after Decrypt, since these must be the facts of the new check; the look-up's lines
    // then lead its result.
    ctx.jobFacts.leadLines = lookUpLines;
    if (!checked.messageText) return;
    if (ClipboardStillHolds(ctx, *checked.messageText))
        ClipboardFromFile(ctx, ctx.paths.ClipOutFile);
    else
        ctx.jobFacts.clipboard = ClipboardFate::kKept;
}

}  // namespace

void LookUpSigner(AppContext& ctx, const std::string& keyId) {
    const JobFacts checked = ctx.jobFacts;  // the job whose result made the offer
    // Worked out before the look-up and from the copy. It holds only when the earlier job had a
    // message file and an outcome and named this key among its unknown signers.
    const bool signerOfMessage = !checked.messageFile.empty() && checked.outcome &&
                                 HasKey(ComposeJobResult(checked).unknownSigners, keyId);
    // The look-up runs in any case; the conditions around it only decide whether the message is
    // checked again.
    KeyLookUp(ctx, keyId);
    if (!signerOfMessage || !ctx.jobEnded || !ctx.lastOutcome || !ctx.lastOutcome->succeeded()) return;
    const JobResult lookUp = ComposeJobResult(ctx.jobFacts);
    // A look-up can succeed without adding this key, and checking again would then still lack the
    // signer's key.
    if (!HasKey(lookUp.newKeys, keyId)) return;
    CheckAgain(ctx, checked, lookUp.lines);
}

}  // namespace vurd
