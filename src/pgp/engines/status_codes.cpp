/*
 * Reduces gpg's status lines to bare gpg-error codes: ErrorCodes collects them from a run, the two
 * searches below scan that list, and SystemErrorWords turns a code into fixed English.
 */
#include "pgp/engines/status_codes.h"

#include <cstdlib>

namespace vurd::pgp {

std::string StatusField(const std::string& line, size_t n) {
    size_t start = 0;
    // Each pass moves start just past one more space: for "3 0 1" and n = 2 it goes 0, 2, 4,
    // giving "1". Two spaces in a row enclose an empty word.
    for (size_t i = 0; i < n; ++i) {
        start = line.find(' ', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    size_t end = line.find(' ', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::vector<unsigned> ErrorCodes(const RunResult& r) {
    std::vector<unsigned> codes;
    for (const auto& line : r.status) {
        if (line.rfind("FAILURE ", 0) != 0 && line.rfind("ERROR ", 0) != 0) continue;
        std::string last = line.substr(line.rfind(' ') + 1);
        // A line whose last word is not a plain decimal number carries no code and is passed over;
        // ten digits are enough for a 32-bit value.
        if (last.empty() || last.find_first_not_of("0123456789") != std::string::npos || last.size() > 10)
            continue;
        // The mask drops the source bits: 33554441 (0x2000009) becomes 9, kNoPublicKey.
        codes.push_back(static_cast<unsigned>(std::strtoul(last.c_str(), nullptr, 10) & 0xffffu));
    }
    return codes;
}

bool HasErrorCode(const RunResult& r, unsigned code) {
    for (unsigned c : ErrorCodes(r))
        if (c == code) return true;
    return false;
}

std::optional<unsigned> WriteErrorCode(const RunResult& r) {
    using namespace gpg_error;
    // The order of the status lines decides which code is returned, not the order of these
    // comparisons.
    for (unsigned c : ErrorCodes(r))
        if (c == kNoSpace || c == kQuotaExceeded || c == kFileTooBig || c == kIoError || c == kNoAccess ||
            c == kReadOnly)
            return c;
    return std::nullopt;
}

std::string SystemErrorWords(unsigned code) {
    using namespace gpg_error;
    switch (code) {
        case kNoSpace:
            return "No space left on device";
        case kQuotaExceeded:
            return "Disk quota exceeded";
        case kFileTooBig:
            return "File too large";
        case kIoError:
            return "Input/output error";
        case kNoAccess:
            return "Permission denied";
        case kReadOnly:
            return "Read-only file system";
        default:
            return "";
    }
}

}  // namespace vurd::pgp
