// What gpg's status lines say about a run that failed, in gpg-error codes (libgpg-error's numbers),
// so that pgp decides by codes and never by gpg's words, which are in the user's language.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "pgp/engines/process.h"

namespace vurd::pgp {

// gpg-error codes: the low 16 bits of an error value (the high bits name the part that failed).
namespace gpg_error {
constexpr unsigned kNoPublicKey = 9;
constexpr unsigned kBadPassphrase = 11;
constexpr unsigned kInvalidPacket = 14;
constexpr unsigned kNoSecretKey = 17;
constexpr unsigned kNotFound = 27;
constexpr unsigned kCanceled = 99;
constexpr unsigned kCorruptedProtection = 106;
constexpr unsigned kNoPassphrase = 177;
constexpr unsigned kFullyCanceled = 198;
constexpr unsigned kSystem = 1u << 15;  // system errors: kSystem | libgpg-error's index of the errno
constexpr unsigned kNoAccess = kSystem | 1;
constexpr unsigned kQuotaExceeded = kSystem | 34;
constexpr unsigned kFileTooBig = kSystem | 37;
constexpr unsigned kIoError = kSystem | 49;
constexpr unsigned kNoSpace = kSystem | 91;
constexpr unsigned kReadOnly = kSystem | 122;
}  // namespace gpg_error

// The error codes of the run's FAILURE and ERROR lines (their last word), in order.
std::vector<unsigned> ErrorCodes(const RunResult& r);
bool HasErrorCode(const RunResult& r, unsigned code);
// The first code of a failed write (no space, quota, file too big, I/O error, no access, read-only).
std::optional<unsigned> WriteErrorCode(const RunResult& r);
// pgp's own words for a system error code ("No space left on device"); "" for other codes.
std::string SystemErrorWords(unsigned code);
// Word `n` (from 0) of a status line; "" when it has fewer.
std::string StatusField(const std::string& line, size_t n);

}  // namespace vurd::pgp
