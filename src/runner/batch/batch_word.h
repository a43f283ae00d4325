// Writing a file name as one word of a batch line.
//
// Every file name that an operation puts into a job's batch file goes through QuoteBatchWord, so that the
// batch interpreter (vurd-batch) hands it to the program as exactly one argument:
//   - an ordinary name is written as it stands;
//   - a name that holds a blank, a tab or one of  < > | & +  is written between double quotes;
//   - a name that is empty or holds a double quote, a carriage return, a line feed or a NUL cannot be written
//     into a batch line at all: QuoteBatchWord returns no result and, when `error` is given, stores a message
//     that names the file, e.g. "The file name a"b cannot be used in a job: it holds a double quote".
// Any other byte (non-UTF-8 included) passes unchanged.
#pragma once

#include <optional>
#include <string>

namespace vurd {

enum class BatchWordError {
    kNone,         // the name can be written
    kEmpty,        // the name is empty
    kDoubleQuote,  // it holds a double quote
    kLineBreak,    // it holds a carriage return or a line feed
    kNul,          // it holds a NUL byte
};

// Says whether `name` can be written into a batch line, and if not, why.
BatchWordError CheckBatchWord(const std::string& name);

// The message shown for a name that cannot be written (empty for kNone).
std::string BatchWordErrorText(const std::string& name, BatchWordError error);

// The name as it is written into a batch line, or no result (and `*error` set when given) when it cannot be.
std::optional<std::string> QuoteBatchWord(const std::string& name, std::string* error);

}  // namespace vurd
