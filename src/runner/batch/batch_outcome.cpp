/*
 * Writes and reads the line-based record of a batch run and builds the texts shown for its
 * commands and failures. The functions that make a line and ParseOutcome share the prefixes and
 * the order of fields, so a change to one side needs the same change to the other. Command text
 * passes through KeptVisible both when written and when read, which turns control characters and
 * invalid UTF-8 into escapes.
 */
#include "runner/batch/batch_outcome.h"

#include <charconv>

namespace vurd {
namespace {

constexpr std::string_view kHeader = "vurd-batch outcome";
constexpr std::string_view kFinished = "finished";
// The blank at the end belongs to the prefix, so what follows it starts directly with the first
// field.
constexpr std::string_view kFailed = "failed ";
constexpr std::string_view kRun = "run ";
constexpr std::string_view kReport = "report ";

// The directory part of a file name with its final "/" ("./" for a bare name).
std::string DirectoryOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "./" : file.substr(0, slash + 1);
}

void AppendHex(std::string& out, unsigned char c) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
}

// The length of the valid UTF-8 sequence at text[at] that is no control character, or 0.
std::size_t PrintableSequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    if (c >= 0x20 && c < 0x7f) return 1;
    std::size_t n = 0;
    unsigned int cp = 0;
    // The lead byte gives the length and the top bits of the code point; C0, C1 and F5 upwards
    // never start valid UTF-8.
    if (c >= 0xc2 && c <= 0xdf)
        n = 2, cp = c & 0x1f;
    else if (c >= 0xe0 && c <= 0xef)
        n = 3, cp = c & 0x0f;
    else if (c >= 0xf0 && c <= 0xf4)
        n = 4, cp = c & 0x07;
    else
        return 0;
    if (at + n > text.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3f);
    }
    const unsigned int least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range: E0 80 AF decodes to
    // 0x2f, below the 0x800 that a three-byte form must reach.
    if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    if (cp >= 0x80 && cp <= 0x9f) return 0;  // C1 controls
    return n;
}

// Text that is visible already stays as it is (no second escape of its backslashes); any other text
// is made visible.
std::string KeptVisible(std::string_view text) {
    // One bad byte has the whole text escaped, backslashes included. The result then passes this
    // test, so a second call leaves it alone.
    for (std::size_t at = 0, n = 0; at < text.size(); at += n) {
        n = text[at] == '\\' ? 1 : PrintableSequence(text, at);
        if (n == 0) return VisibleText(text);
    }
    return std::string(text);
}

std::optional<int> Number(std::string_view word) {
    int value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be a number that fits an int: an empty word, "12x" and "-1" are refused.
    if (ec != std::errc() || end != word.data() + word.size() || value < 0) return std::nullopt;
    return value;
}

// Splits off the next word (up to a blank) from rest.
std::string_view NextWord(std::string_view& rest) {
    // Drops just one blank, so two in a row give an empty word, which Number refuses.
    const std::size_t blank = rest.find(' ');
    std::string_view word = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    return word;
}

std::optional<BatchFailure> ParseFailure(std::string_view rest) {
    BatchFailure f;
    const auto line = Number(NextWord(rest));
    const std::string_view kind = NextWord(rest);
    const auto code = Number(NextWord(rest));
    if (!line || !code) return std::nullopt;
    if (kind == "exit")
        f.kind = BatchFailure::Kind::kExit;
    else if (kind == "signal")
        f.kind = BatchFailure::Kind::kSignal;
    else if (kind == "notrun")
        f.kind = BatchFailure::Kind::kNotRun;
    else
        return std::nullopt;
    f.line = *line;
    f.code = *code;
    f.command = KeptVisible(rest);  // a file changed by hand is shown visibly all the same
    return f;
}

}  // namespace

std::string OutcomeFileFor(const std::string& batchFile) {
    return DirectoryOf(batchFile) + kOutcomeFileName;
}

std::string JobFifoFor(const std::string& batchFile) {
    return DirectoryOf(batchFile) + kJobFifoName;
}

std::string VisibleText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Tested first because a backslash would pass as printable. Doubling it keeps a typed \x1b
        // apart from an escaped byte.
        if (text[at] == '\\') {
            out += "\\\\";
            ++at;
            continue;
        }
        const std::size_t n = PrintableSequence(text, at);
        if (n == 0) {
            // Goes on one byte at a time, so good text right after a bad byte is kept: C3 28
            // becomes \xc3(.
            AppendHex(out, static_cast<unsigned char>(text[at]));
            ++at;
        } else {
            out.append(text.substr(at, n));
            at += n;
        }
    }
    return out;
}

std::string ShownCommand(const std::vector<std::string>& words) {
    std::string shown;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        // Only the program loses its directory. A name ending in "/" stays whole, since nothing
        // would be left of it.
        if (i == 0 && word.find('/') != std::string::npos && word.back() != '/')
            word = word.substr(word.rfind('/') + 1);
        if (i > 0) shown += ' ';
        // Quotes keep the word limits visible: /bin/p, a b and an empty word are shown as p "a b"
        // "".
        const bool quote = word.empty() || word.find_first_of(" \t") != std::string::npos;
        shown += quote ? "\"" + VisibleText(word) + "\"" : VisibleText(word);
    }
    return shown;
}

std::string FailureStatusText(const BatchFailure& f) {
    switch (f.kind) {
        case BatchFailure::Kind::kExit:
            return "exit status " + std::to_string(f.code);
        case BatchFailure::Kind::kSignal:
            return "ended by signal " + std::to_string(f.code);
        case BatchFailure::Kind::kNotRun:
            break;
    }
    return "could not be run";
}

std::string FailureText(const BatchFailure& f) {
    return f.command + " (" + FailureStatusText(f) + ")";
}

std::string OutcomeHeaderLine() {
    return std::string(kHeader) + "\n";
}

std::string OutcomeFailureLine(const BatchFailure& f) {
    const char* kind = f.kind == BatchFailure::Kind::kExit     ? "exit"
                       : f.kind == BatchFailure::Kind::kSignal ? "signal"
                                                               : "notrun";
    // The command comes last because it may hold blanks; ParseFailure takes all that is left as
    // the command.
    return std::string(kFailed) + std::to_string(f.line) + " " + kind + " " + std::to_string(f.code) + " " +
           KeptVisible(f.command) + "\n";
}

std::string OutcomeRunLine(int line, const std::string& command) {
    // A line feed inside the command becomes \x0a, so the record stays on one line.
    return std::string(kRun) + std::to_string(line) + " " + KeptVisible(command) + "\n";
}

std::string OutcomeFinishedLine() {
    return std::string(kFinished) + "\n";
}

std::optional<BatchOutcome> ParseOutcome(std::string_view text) {
    const std::size_t first = text.find('\n');
    // A header still lacking its line feed is refused too, so a file cut off there gives no
    // outcome.
    if (first == std::string_view::npos || text.substr(0, first) != kHeader) return std::nullopt;
    BatchOutcome outcome;
    text.remove_prefix(first + 1);
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        // A last line without a line feed is still read.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line == kFinished) {
            outcome.finished = true;
        } else if (line.substr(0, kFailed.size()) == kFailed) {
            // A malformed failure line is skipped and reading goes on.
            if (auto f = ParseFailure(line.substr(kFailed.size()))) outcome.failures.push_back(*f);
        } else if (line.substr(0, kRun.size()) == kRun) {
            std::string_view rest = line.substr(kRun.size());
            if (const auto number = Number(NextWord(rest)))
                outcome.runs.push_back({*number, KeptVisible(rest), {}});
        } else if (line.substr(0, kReport.size()) == kReport && line.size() > kReport.size()) {
            // back() below needs an element, so a report that comes before any run gets an entry
            // with default values.
            if (outcome.runs.empty()) outcome.runs.push_back({});
            // A report is one program's word: shown visibly, whatever the program wrote.
            outcome.runs.back().reports.push_back(KeptVisible(line.substr(kReport.size())));
        }
    }
    return outcome;
}

}  // namespace vurd
