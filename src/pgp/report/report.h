// The job's report channel: result lines that the window reads instead of the console. When the
// environment names an open descriptor in VURD_REPORT_FD, each report is one write() of one line
// ("report WORD FIELDS...\n") there; without it nothing is reported.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pgp/engines/colons.h"

namespace vurd::pgp {

// Takes the channel from VURD_REPORT_FD (only a descriptor above 2 that is open for writing), marks
// it close-on-exec and removes the variable from the environment, so that no program pgp starts can
// write into the channel. Call once, before any gpg is started.
void OpenReportChannel();
// True when `path` lies in the folder of the channel's own file: the job's temporary folder, whose
// files (the window's clipboard copies) are named to the window by the reports, not on the console.
bool InJobFolder(const std::string& path);
// For tests: reports go to this descriptor (-1: nowhere); nothing else changes.
void SetReportDescriptor(int fd);
// The folder that InJobFolder() compares with ("" = none); OpenReportChannel sets it.
void SetJobFolder(const std::string& dir);

// "report " + the fields separated by one blank, each in visible form (control characters and bad
// UTF-8 become "?", so one report stays one line), ended by LF. The last field may hold blanks; an
// empty last field leaves the line ending in one blank, so that the number of fields stays the same.
std::string ReportLine(const std::vector<std::string>& fields);
// Writes ReportLine(fields) to the channel, when there is one.
void Report(const std::vector<std::string>& fields);

// Key IDs as reports give them: "0x" and the last 8 hex digits.
std::string ReportKeyId(const std::string& keyId);
// YYYY-MM-DD (UTC) of seconds since 1970.
std::string ReportDate(int64_t seconds);

// Seconds since 1970 of a gpg status time field (seconds, or ISO 8601 "20261225T232102"); -1 when unreadable.
int64_t StatusTime(const std::string& field);
// The creation time of each signature packet in gpg's "--list-packets" text, by the signer's key ID
// (16 hex digits); the first one counts when a signer signed twice.
std::vector<std::pair<std::string, int64_t>> SignaturePacketTimes(const std::string& listPackets);

enum class Verdict { kGood, kBad, kNoKey };
void ReportSignature(Verdict v, const std::string& keyId, int64_t made, const std::string& userId);
// The validity word of a signer report for a TRUST_* status keyword ("TRUST_FULLY" -> "full";
// TRUST_UNDEFINED and TRUST_NEVER -> "none"); "" for any other word.
std::string TrustLineValidity(const std::string& statusWord);
// A signer's key as a colon listing gives it: its validity word and primary fingerprint.
struct SignerFacts {
    std::string validity, fingerprint;
};
// The first key of a colon listing ("pub" line's validity, its "fpr"); nullopt when it lists none.
std::optional<SignerFacts> SignerFromColons(const std::string& colons);
// An output file pgp wrote; remembered so that a later failure does not call it kept.
void ReportWrote(const std::string& path);
bool WroteFile(const std::string& path);
void ReportKept(const std::string& path);

// "report noencrypt KEYID REASON" for each of the keys that cannot receive an encrypted message.
void ReportNoEncrypt(const std::vector<const Key*>& keys);
// The lines ReportNoEncrypt writes, whether or not there is a channel.
std::vector<std::string> NoEncryptReportLines(const std::vector<const Key*>& keys);
// Why a key is weak today, as the report's comma-separated words in this order: "rsa=BITS" or
// "dsa=BITS" (under 2048 bits), "v3" (a PGP 2.x key), "selfsig=md5" or "selfsig=sha1" (the best digest
// among its self-signatures), "expired". Empty when it is not weak.
std::vector<std::string> Weaknesses(const Key& k);
// "report weak KEYID WEAKNESSES" for each of the keys that are weak today.
std::vector<std::string> WeakReportLines(const std::vector<const Key*>& keys);
// True when there is a report channel (the window reads the results).
bool Reporting();
// Writes report lines made by ReportLine() earlier (a kept listing's), each in one write().
void ReportLines(const std::vector<std::string>& lines);
// "report keyadded KEYID USERID" for each key that gpg's IMPORT_OK lines say changed (reason not 0),
// with the first user ID that `ring` (the ring's keys after adding) holds for it.
struct RunResult;
void ReportAddedKeys(const RunResult& r, const std::vector<Key>& ring);

// Why a public key cannot receive an encrypted message: "" when it can, else one of "revoked",
// "expired", "disabled", "no-encryption-key".
std::string NoEncryptReason(const Key& k);
// NoEncryptReason in words for the user ("it is revoked", "its encryption subkey has expired", ...).
std::string NoEncryptWords(const Key& k);

}  // namespace vurd::pgp
