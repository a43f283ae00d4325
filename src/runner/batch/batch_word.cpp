/*
 * Turns a file name into one word of a batch line, or explains why it cannot be one.
 * QuoteBatchWord runs CheckBatchWord first; a problem goes through BatchWordErrorText into the
 * caller's error, otherwise the name comes back bare or quoted.
 */
#include "runner/batch/batch_word.h"

namespace vurd {

namespace {

// The name as it appears inside a message: control characters would break the message box or the console,
// so each is shown as "?".
std::string Printable(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and every UTF-8
    // letter would become "?".
    for (char c : name) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return out;
}

}  // namespace

BatchWordError CheckBatchWord(const std::string& name) {
    if (name.empty()) return BatchWordError::kEmpty;
    // The first unusable byte decides, so a name with a quote followed by a line feed is reported
    // as kDoubleQuote.
    for (char c : name) {
        if (c == '\0') return BatchWordError::kNul;
        if (c == '\r' || c == '\n') return BatchWordError::kLineBreak;
        if (c == '"') return BatchWordError::kDoubleQuote;
    }
    return BatchWordError::kNone;
}

std::string BatchWordErrorText(const std::string& name, BatchWordError error) {
    const std::string head = "The file name " + Printable(name) + " cannot be used in a job: ";
    switch (error) {
        case BatchWordError::kNone:
            return {};
        case BatchWordError::kEmpty:
            return "An empty file name cannot be used in a job";
        case BatchWordError::kDoubleQuote:
            return head + "it holds a double quote";
        case BatchWordError::kLineBreak:
            return head + "it holds a line break";
        case BatchWordError::kNul:
            return head + "it holds a NUL character";
    }
    return {};
}

std::optional<std::string> QuoteBatchWord(const std::string& name, std::string* error) {
    const BatchWordError problem = CheckBatchWord(name);
    if (problem != BatchWordError::kNone) {
        if (error) *error = BatchWordErrorText(name, problem);
        return std::nullopt;
    }
    if (error) error->clear();
    // No escaping is needed, because a name holding a double quote was already turned down: a
    // b.txt simply becomes "a b.txt".
    if (name.find_first_of(" \t<>|&+") == std::string::npos) return name;
    return '"' + name + '"';
}

}  // namespace vurd
