// Feeds arbitrary bytes to the batch line reader as a whole batch file, and as a file name through the
// quoting helper: a name that the helper accepts must come back from the line reader as exactly that one
// word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runner/batch/batch_line.h"
#include "runner/batch/batch_word.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : vurd::SplitBatchText(input)) {
        const vurd::BatchLine parsed = vurd::ParseBatchLine(line);
        if (parsed.command == vurd::BatchCommand::kProgram && parsed.words.empty()) std::abort();
        if (parsed.command == vurd::BatchCommand::kCopy && parsed.words.empty()) std::abort();
        if (parsed.command == vurd::BatchCommand::kInvalid && parsed.text.empty()) std::abort();
    }

    std::string error;
    const std::optional<std::string> quoted = vurd::QuoteBatchWord(input, &error);
    if (!quoted) {
        if (error.empty()) std::abort();
        return 0;
    }
    const vurd::BatchLine program = vurd::ParseBatchLine("/bin/prog " + *quoted + ">" + *quoted);
    if (program.words.size() != 2 || program.words[1] != input) std::abort();
    if (program.redirects.size() != 1 || program.redirects[0].path != input) std::abort();
    const vurd::BatchLine copy =
        vurd::ParseBatchLine("echo y | copy " + *quoted + "+" + *quoted + " " + *quoted);
    if (copy.command != vurd::BatchCommand::kCopy || copy.words.size() != 2 || copy.words[0] != input ||
        copy.words[1] != input || copy.target != input)
        std::abort();
    return 0;
}
