// Look Up and Refresh of the Keys menu: a key found on the key server (or in the mail domain's Web
// Key Directory) by mail address, key ID or fingerprint, and the selected keys (or all) brought up to
// date from the key server. Both are jobs in the console like every other request; pgp shows there
// what it found and what changed, and asks there before it adds a key.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vurd {

struct AppContext;

// The settings of vurd.ini for lookups: "keyserver" (empty: pgp's own setting or its default,
// hkps://keys.openpgp.org) and "wkd" ("off" or "false": mail addresses go to the key server only).
struct LookupSettings {
    std::string keyServer;
    bool webKeyDirectory = true;
};
LookupSettings ReadLookupSettings(const AppContext& ctx);

// What the user typed, trimmed (of "Name <address>" only the address); nullopt with `why` when it
// cannot go onto a pgp line (empty, holds a control character, a redirection or a quote, or would be
// read as an option or a setting).
std::optional<std::string> LookupQueryText(const std::string& typed, std::string* why);

// The pgp settings words for the settings, each beginning with a blank ("" when both are defaults).
std::string LookupSettingWords(const LookupSettings& settings);

// The job's lines; every word already as written in a batch line.
std::string KeyLookUpLine(const std::string& pgpCommand, const std::string& query,
                          const std::string& settingWords, const std::string& pubRing);
std::string KeyRefreshLine(const std::string& pgpCommand, const std::vector<std::string>& keyIds,
                           const std::string& settingWords, const std::string& pubRing);

// The commands: Look Up with the text the user typed, Refresh with List1's selection (all keys
// when none is selected).
void KeyLookUp(AppContext& ctx, const std::string& typed);
void KeyRefresh(AppContext& ctx);

// The result's offer for a signature whose signer's key is not in the ring: Look Up that key and,
// once the look-up added it, check the same message again at once (the file, or the clipboard text
// as it was given), so that the result shows the new verdict after what the look-up found. A
// clipboard that still holds that text then gets what the check gave; one that holds something
// else by now is kept.
void LookUpSigner(AppContext& ctx, const std::string& keyId);

}  // namespace vurd
