// Reading the lines of a job's batch file, the way the batch interpreter (vurd-batch) understands them.
//
// A batch file is split into lines at LF; a CR right before the LF (or at the very end) belongs to the line
// end. Each line is then one of these forms (command names in any letter case):
//   @...              a leading "@" keeps the line from being shown while echo is on
//   echo off | on     switches the showing of lines; "echo" alone tells the state
//   echo TEXT         prints TEXT (as it stands: no redirection)
//   rem ...           a comment; "rem>FILE" or "rem >FILE" creates the empty file FILE
//   cls, pause        clear the screen; wait for one key
//   echo y | copy A+B A   appends B to A (the "echo y |" part is optional); the first argument splits at
//                     every "+" outside double quotes; "copy A+B C" writes A then B into C
//   PROGRAM ARGS...   runs PROGRAM with ARGS
// Words are split at runs of blanks and tabs. A double-quoted group is (part of) one word, without its
// quotes:
// `" "` is a word made of one blank, `""` an empty word, `a" b"c` the word "a bc". A quote that is never
// closed takes the rest of the line into the word. Outside quotes, ">FILE" or "> FILE" (">>" appends) sends
// the program's standard output to FILE; "<" and "|" are refused, since there is no input redirection and no
// pipe besides the copy form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vurd {

// The lines of a batch file's content, without their line ends.
std::vector<std::string> SplitBatchText(std::string_view text);

struct BatchRedirect {
    std::string path;
    bool append = false;  // ">>" rather than ">"

    bool operator==(const BatchRedirect&) const = default;
};

enum class BatchCommand {
    kNothing,    // an empty line (or one holding only "@")
    kEchoState,  // "echo" alone: tells whether echo is on
    kEchoOff,
    kEchoOn,
    kEcho,     // prints `text`
    kRem,      // a comment; creates the files in `redirects`
    kCls,      // clears the screen
    kPause,    // waits for one key
    kCopy,     // `words` are the sources, `target` the destination
    kProgram,  // `words` are the program and its arguments; output to the last of `redirects`
    kInvalid,  // a line that cannot run; `text` says why
};

struct BatchLine {
    bool quiet = false;  // the line began with "@"
    BatchCommand command = BatchCommand::kNothing;
    std::string text;
    std::vector<std::string> words;
    std::string target;
    std::vector<BatchRedirect> redirects;  // in the order of the line; each is created, the last one is used
};

// Reads one line (without its line end).
BatchLine ParseBatchLine(std::string_view line);

}  // namespace vurd
